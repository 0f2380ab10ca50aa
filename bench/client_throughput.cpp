// Client figures against the fast responder: small exchanges on one handle
// and on one handle per thread, a 256 MiB file signed, a 256 MiB answer
// received. Each is a ratio to bare socket calls against the same peer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"

using namespace tarsel;
using namespace tarsel::bench;

namespace {

constexpr char kSignInput[] = "a small text to be signed, 44 bytes in all..";
constexpr std::size_t kSmallAnswer = 64;
constexpr std::uint64_t kLarge = std::uint64_t{256} << 20;
constexpr int kRounds = 7;

std::string Frame(std::int32_t opcode, std::initializer_list<RequestParam> params) {
  ByteBuffer frame;
  if (BuildFrame(opcode, params.begin(), params.size(), frame) != BuildResult::kBuilt) {
    throw std::runtime_error("cannot build a frame");
  }
  return std::string(frame.view());
}

std::shared_ptr<const std::string> Response(std::size_t answerSize) {
  const std::string answer(answerSize, 'S');
  return std::make_shared<const std::string>(
      Frame(OP_SignData, {IntegerParam(0), BytesParam(answer)}));
}

class Handle {
 public:
  explicit Handle(const std::string& address) {
    char error[64] = {};
    if (SOF_OpenPKIServer(address.c_str(), "", &handle_, error) != 0) {
      throw std::runtime_error("open failed");
    }
  }
  ~Handle() { SOF_ClosePKIServer(&handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  PKIServerHandle get() const { return handle_; }

 private:
  PKIServerHandle handle_ = nullptr;
};

class BareSocket {
 public:
  explicit BareSocket(std::uint16_t port) : fd_(ConnectLoopback(port)) {}
  ~BareSocket() { ::close(fd_); }
  BareSocket(const BareSocket&) = delete;
  BareSocket& operator=(const BareSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Exchanges per second on `threads` connections at once, each doing `count`.
double Rate(unsigned threads, int count, const std::function<void(unsigned, int)>& run) {
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  double start = 0;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (!go) std::this_thread::yield();
      run(t, count);
    });
  }
  while (ready != threads) std::this_thread::yield();
  start = Seconds();
  go = true;
  for (auto& worker : workers) worker.join();
  return threads * static_cast<double>(count) / (Seconds() - start);
}

struct SmallSetup {
  FastResponder responder{Response(kSmallAnswer)};
  std::string request = Frame(OP_SignData, {TextParam(kSignInput)});
  std::vector<std::unique_ptr<BareSocket>> sockets;
  std::vector<std::unique_ptr<Handle>> handles;
  std::vector<RawBuffer> buffers;

  explicit SmallSetup(unsigned threads) : buffers(threads) {
    for (unsigned t = 0; t < threads; ++t) {
      sockets.push_back(std::make_unique<BareSocket>(responder.port()));
      handles.push_back(std::make_unique<Handle>(responder.address()));
    }
  }

  void Floor(unsigned t, int count) {
    for (int i = 0; i < count; ++i) {
      Require(SendWhole(sockets[t]->fd(), request.data(), request.size()) &&
                  ReceiveFrameBare(sockets[t]->fd(), buffers[t], 8193, false),
              "bare exchange failed");
    }
  }

  void Library(unsigned t, int count) {
    char output[kSmallAnswer + 16];
    char error[256];
    for (int i = 0; i < count; ++i) {
      Require(SOF_SignData(handles[t]->get(), kSignInput, output, error) == 0,
              "SOF_SignData failed");
    }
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
  const double busyBefore = setup.responder.BusySeconds();
  const double wallBefore = Seconds();
  const Interleaved result = RunInterleaved(
      kRounds, [&] { return Rate(1, count, [&](unsigned t, int n) { setup.Floor(t, n); }); },
      [&] { return Rate(1, count, [&](unsigned t, int n) { setup.Library(t, n); }); });
  const double busyShare = (setup.responder.BusySeconds() - busyBefore) / (Seconds() - wallBefore);
  return {"SOF_SignData, 64-byte answer, one handle: exchanges/s",
          "the same bytes with bare send/recv, same responder",
          result.ratio,
          0.90,
          false,
          {{"library exchanges/s (median)", result.libraryMedian},
           {"floor exchanges/s (median)", result.floorMedian},
           {"responder CPU share of wall time (1 = saturated)", busyShare}}};
}

Figure ThreadedExchanges() {
  const unsigned cores = Cores();
  std::vector<unsigned> counts;
  for (unsigned t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores);
  SmallSetup setup(cores);
  const int count = std::max(200, CalibrateCount(setup) / 2);
  Figure figure{"the same, one handle per core on its own thread: aggregate/s",
                "bare send/recv on the same number of threads",
                0,
                0.85,
                false,
                {}};
  double previous = 0;
  bool rising = true;
  for (unsigned threads : counts) {
    const double busyBefore = setup.responder.BusySeconds();
    const double wallBefore = Seconds();
    const Interleaved result = RunInterleaved(
        threads == cores ? kRounds : 3,
        [&] { return Rate(threads, count, [&](unsigned t, int n) { setup.Floor(t, n); }); },
        [&] { return Rate(threads, count, [&](unsigned t, int n) { setup.Library(t, n); }); });
    const double busyShare =
        (setup.responder.BusySeconds() - busyBefore) / ((Seconds() - wallBefore) * threads);
    const std::string at = std::to_string(threads) + " threads: ";
    figure.info.push_back({at + "library aggregate exchanges/s", result.libraryMedian});
    figure.info.push_back({at + "floor aggregate exchanges/s", result.floorMedian});
    figure.info.push_back({at + "ratio", result.ratio});
    figure.info.push_back({at + "responder CPU share per connection", busyShare});
    rising = rising && result.libraryMedian > previous;
    previous = result.libraryMedian;
    if (threads == cores) figure.ratio = result.ratio;
  }
  figure.info.push_back({"library aggregate rose at every step (1 = yes)", rising ? 1.0 : 0.0});
  return figure;
}

Figure SignLargeFile() {
  FastResponder responder(Response(kSmallAnswer));
  TemporaryFile file(kLarge);
  Handle handle(responder.address());
  BareSocket socket(responder.port());
  RawBuffer response;
  const double busyBefore = responder.BusySeconds();
  const double wallBefore = Seconds();
  char header[24];
  std::memcpy(header, Frame(OP_SignFile, {BytesParam({})}).data(), sizeof header);
  StoreInt32(header, static_cast<std::int32_t>(sizeof header + kLarge));
  StoreInt32(header + 20, static_cast<std::int32_t>(kLarge));
  auto floor = [&] {
    const double start = Seconds();
    {
      RawBuffer contents;
      contents.Fit(kLarge);
      std::FILE* in = std::fopen(file.path().c_str(), "rb");
      Require(in != nullptr && std::fread(contents.data(), 1, kLarge, in) == kLarge,
              "cannot read the file");
      std::fclose(in);
      Require(SendWhole(socket.fd(), header, sizeof header) &&
                  SendWhole(socket.fd(), contents.data(), kLarge) &&
                  ReceiveFrameBare(socket.fd(), response, 8193, false),
              "bare file exchange failed");
    }
    return 1 / (Seconds() - start);
  };
  auto library = [&] {
    char output[kSmallAnswer + 16];
    char error[256];
    const double start = Seconds();
    Require(SOF_SignFile(handle.get(), file.path().c_str(), output, error) == 0,
            "SOF_SignFile failed");
    return 1 / (Seconds() - start);
  };
  floor();  // brings the file into the page cache
  const Interleaved result = RunInterleaved(5, floor, library);
  const double busyShare = (responder.BusySeconds() - busyBefore) / (Seconds() - wallBefore);
  return {"SOF_SignFile on a 256 MiB file: speed (1 / wall time)",
          "fread into one buffer and bare send, same responder",
          result.ratio,
          0.80,
          false,
          {{"library seconds (median)", 1 / result.libraryMedian},
           {"floor seconds (median)", 1 / result.floorMedian},
           {"responder CPU share of wall time", busyShare}}};
}

Figure ReceiveLargeAnswer() {
  auto response = Response(kLarge);
  FastResponder responder(response, Response(0));
  Handle handle(responder.address());
  BareSocket socket(responder.port());
  {
    // The bare socket's first frame is the open's short answer.
    RawBuffer first;
    const std::string open = Frame(OP_OpenPKIServer, {TextParam("")});
    Require(SendWhole(socket.fd(), open.data(), open.size()) &&
                ReceiveFrameBare(socket.fd(), first, 8193, false),
            "bare open failed");
  }
  const std::string request = Frame(OP_PriKeyDecrypt, {TextParam("x")});
  // The caller's buffer is the caller's, touched once before any round.
  std::vector<char> output(kLarge + 1, 1);
  auto bare = [&](std::size_t chunk, bool pollFirst) {
    const double start = Seconds();
    {
      // Released inside the timing, as the library releases its own.
      RawBuffer buffer;
      Require(SendWhole(socket.fd(), request.data(), request.size()) &&
                  ReceiveFrameBare(socket.fd(), buffer, chunk, pollFirst),
              "bare receive failed");
    }
    return 1 / (Seconds() - start);
  };
  auto library = [&] {
    char error[256];
    const double start = Seconds();
    Require(SOF_PriKeyDecrypt(handle.get(), "x", output.data(), error) == 0,
            "SOF_PriKeyDecrypt failed");
    return 1 / (Seconds() - start);
  };
  library();
  const double busyBefore = responder.BusySeconds();
  const double wallBefore = Seconds();
  const Interleaved prescribed = RunInterleaved(
      5, [&] { return bare(8193, true); }, library);
  const double busyShare = (responder.BusySeconds() - busyBefore) / (Seconds() - wallBefore);
  // The one step the library takes beyond the floor: the answer must reach
  // the caller's buffer, and only once the whole frame is in.
  std::vector<double> copies;
  {
    std::vector<char> source(kLarge, 2);
    for (int round = 0; round < 5; ++round) {
      const double start = Seconds();
      std::memcpy(output.data(), source.data(), kLarge);
      copies.push_back(Seconds() - start);
    }
  }
  const Interleaved unconstrained = RunInterleaved(
      3, [&] { return bare(kLarge + 64, false); }, library);
  return {"a 256 MiB answer received (SOF_PriKeyDecrypt): speed",
          "poll + recv of at most 8193 bytes into one buffer of the right size",
          prescribed.ratio,
          0.90,
          false,
          {{"library seconds (median)", 1 / prescribed.libraryMedian},
           {"floor seconds (median)", 1 / prescribed.floorMedian},
           {"copy of 256 MiB into the caller's buffer, seconds (median)", Median(copies)},
           {"against unconstrained recv (information): ratio", unconstrained.ratio},
           {"unconstrained recv seconds (median)", 1 / unconstrained.floorMedian},
           {"responder CPU share of wall time", busyShare}}};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<Figure> figures;
    figures.push_back(SmallExchanges());
    figures.push_back(ThreadedExchanges());
    figures.push_back(SignLargeFile());
    figures.push_back(ReceiveLargeAnswer());
    return Report("Client exchanges against the fast responder", figures,
                  JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 2;
  }
}
