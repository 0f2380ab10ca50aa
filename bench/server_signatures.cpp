// tarsel-server's signatures per second through the library, one handle per
// core each on its own thread, against `openssl speed -multi <cores>` for the
// same key type, run in turn with it. Then the server pinned to half the cores
// and the handles to the other half, against `openssl speed -multi` on the
// server's half, and the server's own CPU time a request beyond the signature
// and beyond what a bare responder spends on the same cores for an exchange.
// For ec also the signatures with a durable audit trail against none.
//   tarsel_bench_server [--key-type rsa|ec] [--handles N] [--seconds S] [--rounds N]
//                       [--pinned-handles N] [--audit-handles N] [--audit-dir DIR]
//                       [--audit-server PATH] [--against PATH] [--json PATH]
// --handles (and openssl's process count) defaults to the number of cores;
// --pinned-handles, handles a server core when pinned, to 4; --audit-handles
// to 8; --audit-dir, where the audit files go, to /tmp (the figure is also
// taken in /dev/shm); --audit-server, another build's tarsel-server for both
// servers of that figure, so that builds can be measured in turn. Last, ec
// through 8 handles on a server with --metrics-listen scraped every second
// against one without, in turn.
// --figures picks one group: signatures, audit or metrics; all by default.
// --against PATH measures only the pinned server against the tarsel-server
// at PATH (another build's), the two in turn.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/operations.h"
#include "support/http_get.h"
#include "support/metric_sample.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;

namespace {

struct KeyKind {
  const char* keyType;        // as tarsel-server init takes it
  std::size_t signatureText;  // the length of a signature in base64
  const char* speedName;      // as openssl speed takes it
  const char* speedLine;      // the machine-readable line of its totals
  double target;
  double pinnedTarget;  // the server on half the cores
};
constexpr KeyKind kKinds[] = {
    {"rsa", 344, "rsa2048", "+F2:", 0.80, 0.90},
    {"ec", 96, "ecdsap256", "+F4:", 0.40, 0.60},
};
constexpr double kAddedMicrosTarget = 10;
constexpr double kScrapedTarget = 0.98;
constexpr unsigned kScrapedHandles = 8;
// Group commit: one fdatasync for the lines that came while the last ran.
constexpr double kAuditedTarget = 0.90;

// Signatures per second of `openssl speed -multi`: the totals line reads
// +F2:<index>:<bits>:<sign/s>:<verify/s> (+F4 for ECDSA).
double OpensslRate(const KeyKind& kind, unsigned processes, int seconds) {
  const std::string command = "openssl speed -mr -multi " + std::to_string(processes) +
                              " -seconds " + std::to_string(seconds) + " " + kind.speedName +
                              " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run openssl speed");
  double rate = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strncmp(line, kind.speedLine, std::strlen(kind.speedLine)) != 0) continue;
    const char* field = line;
    for (int colon = 0; colon < 3 && field != nullptr; ++colon) {
      field = std::strchr(field + 1, ':');
    }
    if (field != nullptr) rate = std::strtod(field + 1, nullptr);
  }
  if (::pclose(pipe) != 0 || rate <= 0) throw std::runtime_error("openssl speed gave no rate");
  return rate;
}

// A started server, and handles on it once opened. The two are apart so
// that each may start on cores of its own.
struct Served {
  Served(const KeyKind& kind, std::vector<std::string> serveArgs = {}, std::string binary = {})
      : server([&] {
          tarsel::testing::ServerOptions options;
          options.binary = std::move(binary);
          options.keyType = kind.keyType;
          // File keys whatever TARSEL_TEST_KEYS says: tarsel_bench_token has the token.
          options.tokenKeys = false;
          options.serveArgs = std::move(serveArgs);
          return options;
        }()) {
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
  }
  Served(const KeyKind& kind, unsigned count) : Served(kind) { Open(count); }
  void Open(unsigned count) {
    handles = OpenHandles(server.Address(), server.Token(), count);
    SignRate(handles, count, 0.5);  // the server's threads and caches warm
  }
  tarsel::testing::ServerProcess server;
  std::vector<std::unique_ptr<Handle>> handles;
};

Figure Measure(const KeyKind& kind, unsigned cores, int seconds, int rounds) {
  Served served(kind, cores);
  std::vector<std::unique_ptr<Handle>>& handles = served.handles;
  const Interleaved result = RunInterleaved(
      rounds, [&] { return OpensslRate(kind, cores, seconds); },
      [&] { return SignRate(handles, cores, seconds); });
  // One request at a time: what the server adds to each signature, whatever
  // the concurrency.
  const Interleaved single = RunInterleaved(
      3, [&] { return OpensslRate(kind, 1, 1); }, [&] { return SignRate(handles, 1, 1); });
  const double addedMicros = (1 / single.libraryMedian - 1 / single.floorMedian) * 1e6;
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + ", " +
              std::to_string(cores) + " handles",
          std::string("openssl speed -multi ") + std::to_string(cores) + " " + kind.speedName,
          result.ratio,
          kind.target,
          false,
          {{"library signatures/s (median)", result.libraryMedian},
           {"openssl speed signs/s (median)", result.floorMedian},
           {"one handle against one openssl process (information): ratio", single.ratio},
           {"one handle: microseconds a request beyond the signature", addedMicros}}};
}

double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU microseconds an exchange costs a peer that answers each SignData with
// a fixed signature and does nothing else, with an event loop on each of the
// server's cores, under the same handles: the kernel's share, which any
// server that answers a request in one exchange spends too.
double BareExchangeMicros(const KeyKind& kind, const CoreHalves& halves, unsigned handles,
                          int seconds, int rounds) {
  // Its threads start pinned where the server ran.
  halves.OnMeasured(halves.MeasuredCores());
  FastResponder bare(AnswerFrame(tarsel::OP_SignData, std::string(kind.signatureText, 'S')),
                     AnswerFrame(tarsel::OP_SignData, ""), halves.MeasuredCores());
  halves.OnLoad();
  const std::vector<std::unique_ptr<Handle>> opened = OpenHandles(bare.address(), "", handles);
  SignRate(opened, handles, 0.5);
  std::vector<double> perExchange;
  for (int round = 0; round < rounds; ++round) {
    const double before = bare.BusySeconds();
    const SignRun run = SignFor(opened, handles, seconds);
    perExchange.push_back((bare.BusySeconds() - before) / static_cast<double>(run.signatures));
  }
  return Median(perExchange) * 1e6;
}

// The server and `openssl speed` on the first half of the cores, the
// handles on the rest, so that the load takes none of the server's CPU.
// More handles than server threads keep a request waiting on each thread
// while another's answer travels.
std::vector<Figure> MeasurePinned(const KeyKind& kind, unsigned perServerCore, int seconds,
                                  int rounds) {
  const CoreHalves halves;
  const unsigned serverCores = halves.MeasuredCores();
  const unsigned handles = perServerCore * serverCores;
  const double loadBefore = LoadAverage();
  halves.OnMeasured(serverCores);
  Served served(kind, {"--workers", std::to_string(serverCores)});
  halves.OnLoad();
  served.Open(handles);
  const pid_t pid = served.server.Pid();

  std::vector<double> userPerRequest, systemPerRequest, serverBusy, loadBusy;
  const auto openssl = [&](unsigned processes) {
    halves.OnMeasured(processes);
    const double rate = OpensslRate(kind, processes, seconds);
    halves.OnLoad();
    return rate;
  };
  const Interleaved result = RunInterleaved(
      rounds, [&] { return openssl(serverCores); },
      [&] {
        const CpuTimes serverBefore = ProcessCpuTimes(pid);
        const double ownBefore = OwnCpuSeconds();
        const SignRun run = SignFor(served.handles, handles, seconds);
        const CpuTimes serverAfter = ProcessCpuTimes(pid);
        const auto signatures = static_cast<double>(run.signatures);
        userPerRequest.push_back((serverAfter.user - serverBefore.user) / signatures);
        systemPerRequest.push_back((serverAfter.system - serverBefore.system) / signatures);
        serverBusy.push_back((serverAfter.Total() - serverBefore.Total()) / run.seconds /
                             serverCores);
        loadBusy.push_back((OwnCpuSeconds() - ownBefore) / run.seconds / halves.LoadCores());
        return signatures / run.seconds;
      });
  const double bareMicros = BareExchangeMicros(kind, halves, handles, seconds, rounds);
  // openssl speed divides by its user CPU time, so this is CPU a signature,
  // taken on the same cores in turn with the server's rounds.
  const double signatureMicros = 1e6 * serverCores / result.floorMedian;
  const double userMicros = Median(userPerRequest) * 1e6;
  const double systemMicros = Median(systemPerRequest) * 1e6;
  const double requestMicros = userMicros + systemMicros;
  const double loadAfter = LoadAverage();

  const std::string onCores = ", on cores " + halves.MeasuredRange();
  const std::string handlesLabel = std::to_string(handles) + " handles on cores " +
                                   halves.LoadRange() +
                                   ": their CPU over their cores' time (median)";
  Figure rate(
      std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + onCores + ", load on the rest",
      "openssl speed -multi " + std::to_string(serverCores) + " " + kind.speedName +
          " on the server's cores",
      result.ratio, kind.pinnedTarget, false,
      {{"library signatures/s (median)", result.libraryMedian},
       {"openssl speed signs/s (median)", result.floorMedian},
       {"server CPU over its cores' time (median)", Median(serverBusy)},
       {handlesLabel, Median(loadBusy)},
       // No server that answers in one exchange a request does better.
       {"ceiling: a signature over a signature and a bare exchange",
        signatureMicros / (signatureMicros + bareMicros)},
       {"load average before", loadBefore},
       {"load average after", loadAfter}});
  // The kernel's share is the bare exchange's, so what is left is the
  // server's own: parsing, dispatch, encoding, logging, its loops.
  Figure added(
      std::string("tarsel-server CPU a request beyond the signature and the bare exchange, ") +
          kind.keyType + onCores,
      "openssl speed -multi (its CPU a signature) and a bare responder (its CPU an exchange), "
      "both on the server's cores, subtracted",
      requestMicros - signatureMicros - bareMicros, kAddedMicrosTarget, true,
      {{"server CPU a request, user and system, microseconds (median)", requestMicros},
       {"of it user, microseconds (median)", userMicros},
       {"of it system, microseconds (median)", systemMicros},
       {"openssl speed -multi: CPU microseconds a signature (median)", signatureMicros},
       {"bare responder: CPU microseconds an exchange (median)", bareMicros},
       {"server CPU a request beyond the signature alone, microseconds",
        requestMicros - signatureMicros},
       // Unlike the rate, this holds when other work shares the server's cores.
       {"server signatures a CPU second over openssl speed -multi's",
        signatureMicros / requestMicros},
       {"load average before", loadBefore},
       {"load average after", loadAfter}});
  added.unit = "microseconds";
  return {rate, added};
}

// GETs /metrics once a second while scraping, as Prometheus would; counts
// the scrapes that answered 200.
class Scraper {
 public:
  explicit Scraper(std::uint16_t port) : port_(port), thread_([this] { Run(); }) {}
  ~Scraper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;

  void Scraping(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      scraping_ = on;
    }
    wake_.notify_all();
  }
  long answered() const { return answered_; }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      if (!scraping_) {
        wake_.wait(lock);
        continue;
      }
      lock.unlock();
      answered_ += tarsel::testing::HttpGet(port_, "/metrics").status == 200;
      lock.lock();
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return ending_ || !scraping_; });
    }
  }

  const std::uint16_t port_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool scraping_ = false;
  bool ending_ = false;
  std::atomic<long> answered_{0};
  std::thread thread_;
};

// Two servers of the same key type, one with its metrics port scraped
// every second during its rounds, the other without, loaded in turn. The
// server started second lost 4 to 7 % against the first in runs with
// neither port, so both orders are measured.
struct ScrapedRun {
  Interleaved result;
  long scrapes;
  // Server CPU microseconds a signature (median of the rounds), which the
  // machine's other work moves less than the rate.
  double plainMicros;
  double scrapedMicros;
};

// Signatures a second of the first `handles` of `served` over one round,
// and the server's CPU microseconds each.
double LoadRound(const Served& served, unsigned handles, int seconds, std::vector<double>* micros) {
  const CpuTimes before = ProcessCpuTimes(served.server.Pid());
  const SignRun run = SignFor(served.handles, handles, seconds);
  const CpuTimes after = ProcessCpuTimes(served.server.Pid());
  const auto signatures = static_cast<double>(run.signatures);
  micros->push_back((after.Total() - before.Total()) / signatures * 1e6);
  return signatures / run.seconds;
}
ScrapedRun RunScraped(const KeyKind& kind, bool scrapedFirst, int seconds, int rounds) {
  std::optional<Served> plain;
  std::optional<Served> scraped;
  const auto start = [&](bool withMetrics) {
    if (withMetrics) {
      scraped.emplace(kind, std::vector<std::string>{"--metrics-listen", "127.0.0.1:0"});
      scraped->Open(kScrapedHandles);
    } else {
      plain.emplace(kind, kScrapedHandles);
    }
  };
  start(scrapedFirst);
  start(!scrapedFirst);
  Scraper scraper(scraped->server.MetricsPort());
  std::vector<double> plainMicros;
  std::vector<double> scrapedMicros;
  const Interleaved result = RunInterleaved(
      rounds, [&] { return LoadRound(*plain, kScrapedHandles, seconds, &plainMicros); },
      [&] {
        scraper.Scraping(true);
        const double rate = LoadRound(*scraped, kScrapedHandles, seconds, &scrapedMicros);
        scraper.Scraping(false);
        return rate;
      });
  if (scraper.answered() < rounds) throw std::runtime_error("the metrics port did not answer");
  return {result, scraper.answered(), Median(plainMicros), Median(scrapedMicros)};
}

Figure MeasureScraped(const KeyKind& kind, int seconds, int rounds) {
  const ScrapedRun second = RunScraped(kind, false, seconds, rounds);
  const ScrapedRun first = RunScraped(kind, true, seconds, rounds);
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + ", " +
              std::to_string(kScrapedHandles) +
              " handles, --metrics-listen and a scrape of /metrics every second",
          "the same on a server without --metrics-listen, in turn; the geometric mean of the "
          "ratios with either server started first",
          std::sqrt(second.result.ratio * first.result.ratio),
          kScrapedTarget,
          false,
          {{"metrics server started second: ratio", second.result.ratio},
           {"  with metrics: signatures/s (median)", second.result.libraryMedian},
           {"  without: signatures/s (median)", second.result.floorMedian},
           {"  with metrics: server CPU us a signature (median)", second.scrapedMicros},
           {"  without: server CPU us a signature (median)", second.plainMicros},
           {"metrics server started first: ratio", first.result.ratio},
           {"  with metrics: signatures/s (median)", first.result.libraryMedian},
           {"  without: signatures/s (median)", first.result.floorMedian},
           {"  with metrics: server CPU us a signature (median)", first.scrapedMicros},
           {"  without: server CPU us a signature (median)", first.plainMicros},
           {"scrapes answered", static_cast<double>(second.scrapes + first.scrapes)}}};
}

std::size_t LinesIn(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
  std::fclose(file);
  return lines;
}

// Microseconds an append of an audit line's size and its fdatasync take in
// `dir` (median of 101): no durable answer comes sooner.
double SyncMicros(const std::string& dir) {
  const std::string path = dir + "/sync-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write in " + dir);
  const std::string line(400, 'x');
  std::vector<double> micros;
  for (int i = 0; i < 101; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) break;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
            .count());
  }
  ::close(fd);
  ::unlink(path.c_str());
  if (micros.empty()) throw std::runtime_error("cannot sync in " + dir);
  return Median(micros);
}

// The same signatures from a server that writes an audit line in `under`
// for each, synced as `sync` says, against one that writes none, in turn.
// Closed-loop handles each wait a sync when durable, so however many lines a
// sync takes, `handles` over the sync's time bounds the audited rate.
Figure MeasureAudited(const KeyKind& kind, unsigned handles, int seconds, int rounds,
                      const std::string& under, const std::string& sync,
                      const std::string& binary) {
  std::string pattern = under + "/tarsel-bench-audit-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp in " + under);
  const std::string dir = pattern;
  const std::string path = dir + "/audit.log";
  const double syncMicros = SyncMicros(dir);
  Interleaved result{};
  std::size_t lines = 0;
  double syncs = 0;
  {
    // Both with a metrics port, which is how the audited one's syncs are read.
    const std::vector<std::string> metrics = {"--metrics-listen", "127.0.0.1:0"};
    Served plain(kind, metrics, binary);
    std::vector<std::string> args = metrics;
    args.insert(args.end(), {"--audit-log", path, "--audit-sync", sync});
    Served audited(kind, args, binary);
    plain.Open(handles);
    audited.Open(handles);
    result = RunInterleaved(
        rounds, [&] { return SignRate(plain.handles, handles, seconds); },
        [&] { return SignRate(audited.handles, handles, seconds); });
    lines = LinesIn(path);
    syncs = tarsel::testing::Sample(
        tarsel::testing::HttpGet(audited.server.MetricsPort(), "/metrics").body,
        "tarsel_audit_syncs_total");
  }
  std::system(("rm -rf " + dir).c_str());
  return {std::string("tarsel-server SOF_SignData/s, audit trail ") + sync + " in " + under + ", " +
              kind.keyType + ", " + std::to_string(handles) + " handles",
          "the same without an audit trail, in turn",
          result.ratio,
          kAuditedTarget,
          false,
          {{"audited signatures/s (median)", result.libraryMedian},
           {"unaudited signatures/s (median)", result.floorMedian},
           {"audit lines written", static_cast<double>(lines)},
           {"audit lines a sync", syncs > 0 ? static_cast<double>(lines) / syncs : 0},
           {"an append and its fdatasync there, microseconds (median)", syncMicros},
           {"ceiling when durable: handles over a sync's time, against unaudited",
            handles / (syncMicros * 1e-6) / result.floorMedian}}};
}

// This build's server pinned as above against another build's, the two
// in turn under the same handles' load, so that a change to the server is
// judged under the same moving load of a shared machine.
Figure MeasureAgainst(const KeyKind& kind, const std::string& other, unsigned perServerCore,
                      int seconds, int rounds) {
  const CoreHalves halves;
  const unsigned serverCores = halves.MeasuredCores();
  const unsigned handles = perServerCore * serverCores;
  const std::vector<std::string> args = {"--workers", std::to_string(serverCores)};
  const double loadBefore = LoadAverage();
  halves.OnMeasured(serverCores);
  Served ours(kind, args);
  Served theirs(kind, args, other);
  halves.OnLoad();
  ours.Open(handles);
  theirs.Open(handles);
  std::vector<double> ourMicros, theirMicros;
  const Interleaved result = RunInterleaved(
      rounds, [&] { return LoadRound(theirs, handles, seconds, &theirMicros); },
      [&] { return LoadRound(ours, handles, seconds, &ourMicros); });
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + ", on cores " +
              halves.MeasuredRange() + ", this build",
          "the same with " + other + ", in turn",
          result.ratio,
          1.0,
          false,
          {{"this build: signatures/s (median)", result.libraryMedian},
           {"the other: signatures/s (median)", result.floorMedian},
           {"this build: server CPU microseconds a request (median)", Median(ourMicros)},
           {"the other: server CPU microseconds a request (median)", Median(theirMicros)},
           {"load average before", loadBefore},
           {"load average after", LoadAverage()}}};
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    const std::string keyType = Argument(argc, argv, "--key-type", "");
    const int seconds = std::atoi(Argument(argc, argv, "--seconds", "2"));
    const int rounds = std::atoi(Argument(argc, argv, "--rounds", "5"));
    const int handles =
        std::atoi(Argument(argc, argv, "--handles", std::to_string(Cores()).c_str()));
    const int perServerCore = std::atoi(Argument(argc, argv, "--pinned-handles", "4"));
    const std::string which = Argument(argc, argv, "--figures", "all");
    const int auditHandles = std::atoi(Argument(argc, argv, "--audit-handles", "8"));
    const std::string auditDir = Argument(argc, argv, "--audit-dir", "/tmp");
    const std::string auditServer = Argument(argc, argv, "--audit-server", "");
    if (seconds < 1 || seconds > 60 || rounds < 1 || rounds > 21 || handles < 1 || handles > 1024 ||
        perServerCore < 1 || perServerCore > 64 || auditHandles < 1 || auditHandles > 1024 ||
        (which != "all" && which != "signatures" && which != "audit" && which != "metrics")) {
      std::fprintf(stderr,
                   "--seconds 1..60, --rounds 1..21, --handles 1..1024, --pinned-handles 1..64, "
                   "--audit-handles 1..1024, --figures all|signatures|audit|metrics\n");
      return 2;
    }
    const std::string against = Argument(argc, argv, "--against", "");
    std::vector<Figure> figures;
    for (const KeyKind& kind : kKinds) {
      if (!keyType.empty() && keyType != kind.keyType) continue;
      if (!against.empty()) {
        figures.push_back(
            MeasureAgainst(kind, against, static_cast<unsigned>(perServerCore), seconds, rounds));
        continue;
      }
      const auto wanted = [&](const char* group) { return which == "all" || which == group; };
      if (wanted("signatures")) {
        figures.push_back(Measure(kind, static_cast<unsigned>(handles), seconds, rounds));
        for (Figure& figure :
             MeasurePinned(kind, static_cast<unsigned>(perServerCore), seconds, rounds))
          figures.push_back(figure);
      }
      if (wanted("audit") && std::strcmp(kind.keyType, "ec") == 0) {
        const auto audited = [&](const std::string& under, const char* sync) {
          figures.push_back(MeasureAudited(kind, static_cast<unsigned>(auditHandles), seconds,
                                           rounds, under, sync, auditServer));
        };
        audited(auditDir, "durable");
        audited(auditDir, "background");
        // Memory, where a sync costs nothing: what the trail itself costs.
        if (::access("/dev/shm", W_OK) == 0) audited("/dev/shm", "durable");
      }
      // The cheapest signature shows the cost of counting most.
      if (wanted("metrics") && std::strcmp(kind.keyType, "ec") == 0) {
        figures.push_back(MeasureScraped(kind, seconds, rounds));
      }
    }
    if (figures.empty()) {
      std::fprintf(stderr, "unknown key type %s\n", keyType.c_str());
      return 2;
    }
    return Report("tarsel-server signatures against openssl speed", figures,
                  JsonPathArgument(argc, argv));
  });
}
