// Client figures against the fast responder: small exchanges on one handle
// and on one handle per thread, a 256 MiB file signed, a 256 MiB answer
// received. Each is a ratio to bare socket calls against the same peer.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "api/handle.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/byte_order.h"
#include "protocol/operations.h"

using namespace tarsel;
using namespace tarsel::bench;

namespace {

constexpr char kSignInput[] = "a small text to be signed, 44 bytes in all..";
constexpr std::size_t kSmallAnswer = 64;
constexpr int kRounds = 21;

// The share of the wall time since it was made that a responder spent busy.
class BusyShare {
 public:
  explicit BusyShare(const FastResponder& responder)
      : responder_(responder), busyBefore_(responder.BusySeconds()), wallBefore_(Seconds()) {}
  double SoFar() const {
    return (responder_.BusySeconds() - busyBefore_) / (Seconds() - wallBefore_);
  }

 private:
  const FastResponder& responder_;
  const double busyBefore_;
  const double wallBefore_;
};

std::string Frame(std::int32_t opcode, std::initializer_list<RequestParam> params) {
  ByteBuffer frame;
  if (BuildFrame(opcode, params.begin(), params.size(), frame) != Failure::kNone) {
    throw std::runtime_error("cannot build a frame");
  }
  return std::string(frame.view());
}

std::shared_ptr<const std::string> Response(std::size_t answerSize) {
  return AnswerFrame(OP_SignData, std::string(answerSize, 'S'));
}

// The floors use the handle's own connection, and so the same responder
// thread as the library.
int SocketOf(const Handle& handle) {
  return static_cast<int>(ChannelOf(handle.get())->socketHandle);
}

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// One run of `exchange` as a rate: 1 / its wall seconds. A large transfer's
// floor and library each run once a round.
template <typename Exchange>
double RateOfOne(Exchange&& exchange) {
  const double start = Seconds();
  exchange();
  return 1 / (Seconds() - start);
}

// A large transfer's figure from its rounds' rates: the ratio, and first
// among the details the two medians as seconds, since one run is one call.
Figure TransferFigure(std::string name, std::string floor, const Interleaved& result, double target,
                      const std::vector<std::pair<std::string, double>>& more) {
  std::vector<std::pair<std::string, double>> info = {
      {"library seconds (median)", 1 / result.libraryMedian},
      {"floor seconds (median)", 1 / result.floorMedian}};
  info.insert(info.end(), more.begin(), more.end());
  return {std::move(name), std::move(floor), result.ratio, target, false, std::move(info)};
}

// Threads kept for a whole figure, so that the floor and the library run
// on the same threads, and so on the same cores, round after round.
class Team {
 public:
  explicit Team(unsigned size) {
    for (unsigned t = 0; t < size; ++t) threads_.emplace_back([this, t] { Work(t); });
  }
  ~Team() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // Runs `job(t)` on every thread t at once; the wall seconds until the last
  // one is done.
  double Run(const std::function<void(unsigned)>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    busy_ = static_cast<unsigned>(threads_.size());
    ++generation_;
    const double start = Seconds();
    start_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
    return Seconds() - start;
  }

 private:
  void Work(unsigned t) {
    std::uint64_t seen = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      const auto* job = job_;
      lock.unlock();
      (*job)(t);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned busy_ = 0;
  bool stopping_ = false;
};

// One handle per thread.
struct SmallSetup {
  FastResponder responder{Response(kSmallAnswer)};
  std::string request = Frame(OP_SignData, {TextParam(kSignInput)});
  std::vector<std::unique_ptr<Handle>> handles;
  std::vector<RawBuffer> buffers;

  explicit SmallSetup(unsigned threads)
      : handles(OpenHandles(responder.address(), "", threads)), buffers(threads) {}

  void Bare(unsigned t, int count, bool pollFirst) {
    const int fd = SocketOf(*handles[t]);
    for (int i = 0; i < count; ++i) {
      Require(SendWhole(fd, request.data(), request.size()) &&
                  ReceiveFrameBare(fd, buffers[t], 8193, pollFirst),
              "bare exchange failed");
    }
  }
  void Floor(unsigned t, int count) { Bare(t, count, false); }
  // The receive as the protocol prescribes it: a readiness wait first.
  void FloorWaiting(unsigned t, int count) { Bare(t, count, true); }

  void Library(unsigned t, int count) {
    char output[kSmallAnswer + 16];
    char error[256];
    for (int i = 0; i < count; ++i) {
      Require(SOF_SignData(handles[t]->get(), kSignInput, output, error) == 0,
              "SOF_SignData failed");
    }
  }

  // Floor and library on `threads` threads at once, each doing `count`
  // exchanges a round: the interleaved aggregate rates, and the share of the
  // wall time each responder thread was busy.
  using Run = void (SmallSetup::*)(unsigned, int);
  std::pair<Interleaved, double> Measure(unsigned threads, int count, int rounds,
                                         Run floor = &SmallSetup::Floor) {
    Team team(threads);
    const auto rate = [&](Run run) {
      return threads * static_cast<double>(count) /
             team.Run([&](unsigned t) { (this->*run)(t, count); });
    };
    const BusyShare busy(responder);
    const Interleaved result = RunInterleaved(
        rounds, [&] { return rate(floor); }, [&] { return rate(&SmallSetup::Library); });
    return {result, busy.SoFar() / threads};
  }
};

// Exchanges in a batch of about a tenth of a second at this machine's pace.
int CalibrateCount(SmallSetup& setup) {
  const double start = Seconds();
  setup.Floor(0, 2000);
  const double each = (Seconds() - start) / 2000;
  return std::max(500, static_cast<int>(0.1 / each));
}

Figure SmallExchanges() {
  SmallSetup setup(1);
  const int count = CalibrateCount(setup);
  const auto [result, busyShare] = setup.Measure(1, count, kRounds);
  const auto waiting = setup.Measure(1, count, kRounds / 2, &SmallSetup::FloorWaiting).first;
  return {"SOF_SignData, 64-byte answer, one handle: exchanges/s",
          "the same bytes with bare send/recv on the handle's socket",
          result.ratio,
          0.90,
          false,
          {{"library exchanges/s (median)", result.libraryMedian},
           {"floor exchanges/s (median)", result.floorMedian},
           {"responder thread busy share of wall time (1 = saturated)", busyShare},
           {"against bare calls with a poll before each recv (information)", waiting.ratio}}};
}

Figure ThreadedExchanges() {
  const unsigned cores = Cores();
  std::vector<unsigned> counts;
  for (unsigned t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores);
  SmallSetup setup(cores);
  const int count = std::max(200, CalibrateCount(setup) / 2);
  Figure figure{"the same, one handle per core on its own thread: aggregate/s",
                "bare send/recv on the same sockets and threads",
                0,
                0.85,
                false,
                {}};
  double previous = 0, previousFloor = 0;
  bool rising = true, floorRising = true;
  for (unsigned threads : counts) {
    const auto [result, busyShare] =
        setup.Measure(threads, count, threads == cores ? kRounds : kRounds / 2);
    const std::string at = std::to_string(threads) + " threads: ";
    figure.info.push_back({at + "library aggregate exchanges/s", result.libraryMedian});
    figure.info.push_back({at + "floor aggregate exchanges/s", result.floorMedian});
    figure.info.push_back({at + "ratio", result.ratio});
    figure.info.push_back({at + "responder thread busy share", busyShare});
    rising = rising && result.libraryMedian > previous;
    floorRising = floorRising && result.floorMedian > previousFloor;
    previous = result.libraryMedian;
    previousFloor = result.floorMedian;
    if (threads == cores) figure.ratio = result.ratio;
  }
  const auto waiting =
      setup.Measure(cores, count, kRounds / 2, &SmallSetup::FloorWaiting).first.ratio;
  figure.info.push_back(
      {"against bare calls with a poll before each recv, all threads (information)", waiting});
  // When the bare calls do not scale either, the machine is busy with more
  // than this benchmark.
  figure.info.push_back(
      {"the floor's aggregate rose at every step too (1 = yes)", floorRising ? 1.0 : 0.0});
  figure.alsoRequired = "the library's aggregate rate rose at every step up to the cores";
  figure.alsoMet = rising;
  return figure;
}

Figure SignLargeFile() {
  FastResponder responder(Response(kSmallAnswer));
  TemporaryFile file(kLarge);
  Handle handle(responder.address(), "");
  const int fd = SocketOf(handle);
  RawBuffer response;
  const BusyShare busy(responder);
  char header[24];
  std::memcpy(header, Frame(OP_SignFile, {BytesParam({})}).data(), sizeof header);
  StoreInt32(header, static_cast<std::int32_t>(sizeof header + kLarge));
  StoreInt32(header + 20, static_cast<std::int32_t>(kLarge));
  // The request prepared in memory once, as a sender that already holds it
  // would have it; the library reads the file each time.
  RawBuffer contents;
  contents.Fit(kLarge);
  {
    std::FILE* in = std::fopen(file.path().c_str(), "rb");
    Require(in != nullptr && std::fread(contents.data(), 1, kLarge, in) == kLarge,
            "cannot read the file");
    std::fclose(in);
  }
  auto floor = [&] {
    return RateOfOne([&] {
      Require(SendWhole(fd, header, sizeof header) && SendWhole(fd, contents.data(), kLarge) &&
                  ReceiveFrameBare(fd, response, 8193, false),
              "bare file exchange failed");
    });
  };
  auto library = [&] {
    char output[kSmallAnswer + 16];
    char error[256];
    return RateOfOne([&] {
      Require(SOF_SignFile(handle.get(), file.path().c_str(), output, error) == 0,
              "SOF_SignFile failed");
    });
  };
  library();  // the file in the page cache, the connection warm
  const Interleaved result = RunInterleaved(5, floor, library);
  const double busyShare = busy.SoFar();
  return TransferFigure("SOF_SignFile on a 256 MiB file: speed (1 / wall time)",
                        "bare send of the whole request prepared in memory, same responder", result,
                        0.75, {{"responder CPU share of wall time", busyShare}});
}

Figure ReceiveLargeAnswer() {
  auto response = Response(kLarge);
  FastResponder responder(response, Response(0));
  Handle handle(responder.address(), "");
  const int fd = SocketOf(handle);
  const std::string request = Frame(OP_PriKeyDecrypt, {TextParam("x")});
  // The caller's buffer is the caller's, touched once before any round.
  std::vector<char> output(kLarge + 1, 1);
  // With `deliver`, the answer is also copied to the caller's buffer once,
  // as the library must.
  auto bare = [&](std::size_t chunk, bool pollFirst, bool deliver) {
    return RateOfOne([&] {
      // Released inside the timing, as the library releases its own.
      RawBuffer buffer;
      Require(SendWhole(fd, request.data(), request.size()) &&
                  ReceiveFrameBare(fd, buffer, chunk, pollFirst),
              "bare receive failed");
      if (deliver) std::memcpy(output.data(), buffer.data() + response->size() - kLarge, kLarge);
    });
  };
  auto library = [&] {
    char error[256];
    return RateOfOne([&] {
      Require(SOF_PriKeyDecrypt(handle.get(), "x", output.data(), error) == 0,
              "SOF_PriKeyDecrypt failed");
    });
  };
  library();
  const BusyShare busy(responder);
  const Interleaved unconstrained = RunInterleaved(
      5, [&] { return bare(kLarge + 64, false, true); }, library);
  const double busyShare = busy.SoFar();
  std::vector<double> copies;
  {
    std::vector<char> source(kLarge, 2);
    for (int round = 0; round < 5; ++round) {
      const double start = Seconds();
      std::memcpy(output.data(), source.data(), kLarge);
      copies.push_back(Seconds() - start);
    }
  }
  const Interleaved prescribed = RunInterleaved(
      3, [&] { return bare(8193, true, false); }, library);
  return TransferFigure(
      "a 256 MiB answer received (SOF_PriKeyDecrypt): speed",
      "one unconstrained recv into a fresh buffer, then one copy to the caller's", unconstrained,
      0.90,
      {{"copy of 256 MiB into the caller's buffer, seconds (median)", Median(copies)},
       {"against poll + recv of at most 8193 bytes (information): ratio", prescribed.ratio},
       {"poll + 8193-byte recv seconds (median)", 1 / prescribed.floorMedian},
       {"responder CPU share of wall time", busyShare}});
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    std::vector<Figure> figures;
    figures.push_back(SmallExchanges());
    figures.push_back(ThreadedExchanges());
    figures.push_back(SignLargeFile());
    figures.push_back(ReceiveLargeAnswer());
    return Report("Client exchanges against the fast responder", figures,
                  JsonPathArgument(argc, argv));
  });
}
