// tarsel-server's signatures per second with its keys in a SoftHSM2 token,
// one handle per thread, against the token's own rate: the same number of
// threads signing straight through PKCS#11, a session each, run in turn with
// it. A real HSM is many times faster than SoftHSM2, so what the server adds
// around each token call is what this shows. The server and the token's own
// threads run on the first half of the cores, the handles on the other, so
// that the load takes none of the token's CPU. The same server with file
// keys is measured beside it for information, and so is the token's own
// rate while the other half spins, as the handles' half is busy during the
// server's rounds and not during the floor's.
//   tarsel_bench_token [--key-type rsa|ec] [--threads N] [--seconds S] [--rounds N]
//                      [--server PATH] [--json PATH]
// --threads defaults to the number of cores in the first half; --server
// measures another build's tarsel-server against the same floor.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/server_fixture.h"
#include "token_signer.h"

using namespace tarsel::bench;
using tarsel::testing::ServerProcess;

namespace {

struct KeyKind {
  const char* keyType;
  double target;
};
constexpr KeyKind kKinds[] = {{"rsa", 0.95}, {"ec", 0.95}};

// A thread spinning on each core of the load's half while it lives.
class BusyLoadHalf {
 public:
  explicit BusyLoadHalf(const CoreHalves& halves) {
    for (unsigned i = 0; i < halves.LoadCores(); ++i) {
      spinners_.emplace_back([this, &halves] {
        halves.OnLoad();
        unsigned long sink = 1;
        while (!stop_.load(std::memory_order_relaxed)) sink = sink * 6364136223846793005UL + 1;
        sunk_ += sink;
      });
    }
  }
  ~BusyLoadHalf() {
    stop_ = true;
    for (auto& spinner : spinners_) spinner.join();
  }
  BusyLoadHalf(const BusyLoadHalf&) = delete;
  BusyLoadHalf& operator=(const BusyLoadHalf&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> sunk_{0};
  std::vector<std::thread> spinners_;
};

// CPU time a signature over the rounds measured through it: `pid`'s every
// thread, from /proc.
class CpuPerSignature {
 public:
  explicit CpuPerSignature(pid_t pid) : pid_(pid) {}
  double Measure(const std::function<double()>& rate) {
    const double cpuBefore = ProcessCpuTimes(pid_).Total();
    const double start = Seconds();
    const double made = rate();
    signatures_ += made * (Seconds() - start);
    cpu_ += ProcessCpuTimes(pid_).Total() - cpuBefore;
    return made;
  }
  double Microseconds() const { return signatures_ > 0 ? 1e6 * cpu_ / signatures_ : 0; }

 private:
  pid_t pid_;
  double cpu_ = 0;
  double signatures_ = 0;
};

// A server started on the token's cores with an event loop each, and
// handles on it from the load's, their caches warm. Its default would be a
// loop for every core of the machine, which would put more signing threads
// than cores on the token's half once the handles outnumber them.
struct Served {
  Served(const CoreHalves& halves, const std::string& binary, const char* keyType, bool tokenKeys,
         unsigned count)
      : server([&] {
          halves.OnMeasured();
          tarsel::testing::ServerOptions options;
          options.binary = binary;
          options.keyType = keyType;
          options.tokenKeys = tokenKeys;
          options.serveArgs = {"--workers", std::to_string(halves.MeasuredCores())};
          return options;
        }()) {
    halves.OnLoad();
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
    handles = OpenHandles(server.Address(), server.Token(), count);
    SignRate(handles, count, 0.5);
  }
  ServerProcess server;
  std::vector<std::unique_ptr<Handle>> handles;
};

Figure Measure(const KeyKind& kind, const CoreHalves& halves, const std::string& binary,
               unsigned threads, int seconds, int rounds) {
  Served token(halves, binary, kind.keyType, true, threads);
  // The module reads which token folder to use from the environment, as the
  // server's does.
  ::setenv("SOFTHSM2_CONF", token.server.SoftHsmConf().c_str(), 1);
  const TokenSigner direct(token.server.DataDir() + "/sign.uri", kind.keyType);
  const auto ownRate = [&](unsigned count, double span,
                           TokenSigner::KeyObject object = TokenSigner::KeyObject::kTokenObject) {
    halves.OnMeasured();
    const double rate = direct.SignRate(count, span, object);
    halves.OnLoad();
    return rate;
  };
  ownRate(threads, 0.5);
  CpuPerSignature serverCpu(token.server.Pid());
  CpuPerSignature handlesCpu(::getpid());
  CpuPerSignature ownCpu(::getpid());
  const Interleaved result = RunInterleaved(
      rounds, [&] { return ownCpu.Measure([&] { return ownRate(threads, seconds); }); },
      [&] {
        return handlesCpu.Measure([&] {
          return serverCpu.Measure([&] { return SignRate(token.handles, threads, seconds); });
        });
      });
  const Interleaved busy = RunInterleaved(
      3, [&] { return ownRate(threads, seconds); },
      [&] {
        const BusyLoadHalf spinning(halves);
        return ownRate(threads, seconds);
      });
  // The same calls the server makes since it signs with a session's copy
  // of the key: what the server adds around them shows against this.
  const Interleaved copied = RunInterleaved(
      3, [&] { return ownRate(threads, seconds, TokenSigner::KeyObject::kSessionCopy); },
      [&] { return SignRate(token.handles, threads, seconds); });
  const Interleaved single = RunInterleaved(
      3, [&] { return ownRate(1, 1); }, [&] { return SignRate(token.handles, 1, 1); });
  // Twice the handles keep a request waiting at the token while another's
  // exchange travels.
  Served doubled(halves, binary, kind.keyType, true, 2 * threads);
  const Interleaved twice = RunInterleaved(
      3, [&] { return ownRate(threads, seconds); },
      [&] { return SignRate(doubled.handles, 2 * threads, seconds); });

  Served files(halves, binary, kind.keyType, false, threads);
  const Interleaved fileKeys = RunInterleaved(
      3, [&] { return SignRate(files.handles, threads, seconds); },
      [&] { return SignRate(token.handles, threads, seconds); });
  const std::string count = std::to_string(threads);
  return {std::string("tarsel-server SOF_SignData/s, ") + kind.keyType + " in SoftHSM2, " + count +
              " handles, on cores " + halves.MeasuredRange(),
          "C_SignInit and C_Sign straight to the token from " + count +
              " threads, a session each, on the same cores",
          result.ratio,
          kind.target,
          false,
          {{"server signatures/s (median)", result.libraryMedian},
           {"token's own signatures/s (median)", result.floorMedian},
           {"server CPU a signature (us)", serverCpu.Microseconds()},
           {"token's own CPU a signature (us)", ownCpu.Microseconds()},
           {"handles' CPU a signature (us)", handlesCpu.Microseconds()},
           {"token's own rate, other half spinning, over it idle (median)", busy.ratio},
           {"token's own rate with session copies of the key (median)", copied.floorMedian},
           {"server over the token's own rate with session copies (median)", copied.ratio},
           {"one handle against one thread: ratio", single.ratio},
           {"one thread: token's own signatures/s (median)", single.floorMedian},
           {"token's own rate, threads over one thread", result.floorMedian / single.floorMedian},
           {"twice the handles: server over the token's own rate (median)", twice.ratio},
           {"file keys: server signatures/s (median)", fileKeys.floorMedian},
           {"token keys over file keys: ratio (median)", fileKeys.ratio},
           {"load average after", LoadAverage()}}};
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    const CoreHalves halves;
    const std::string keyType = Argument(argc, argv, "--key-type", "");
    const std::string binary = Argument(argc, argv, "--server", "");
    const int seconds = std::atoi(Argument(argc, argv, "--seconds", "2"));
    const int rounds = std::atoi(Argument(argc, argv, "--rounds", "5"));
    const int threads = std::atoi(
        Argument(argc, argv, "--threads", std::to_string(halves.MeasuredCores()).c_str()));
    if (seconds < 1 || seconds > 60 || rounds < 1 || rounds > 21 || threads < 1 || threads > 256) {
      std::fprintf(stderr, "--seconds 1..60, --rounds 1..21, --threads 1..256\n");
      return 2;
    }
    std::vector<Figure> figures;
    for (const KeyKind& kind : kKinds) {
      if (keyType.empty() || keyType == kind.keyType)
        figures.push_back(
            Measure(kind, halves, binary, static_cast<unsigned>(threads), seconds, rounds));
    }
    if (figures.empty()) {
      std::fprintf(stderr, "unknown key type %s\n", keyType.c_str());
      return 2;
    }
    return Report("tarsel-server through a token against the token itself", figures,
                  JsonPathArgument(argc, argv));
  });
}
