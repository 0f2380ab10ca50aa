// tarsel-server's peak resident memory: while it signs a 256 MiB file, against
// the request's size; while it signs 1 GiB files, one and four at once, over
// its idle size, against 64 MiB; while it encrypts a 1 GiB file, against the
// file; and while six clients read large EncryptFile answers slowly, against
// the frame memory it was given. A server of its own for each, its peak reset
// before each round, so that nothing else has raised it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "protocol/byte_order.h"
#include "protocol/operations.h"
#include "support/raw_connection.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;

namespace {

constexpr int kSlowReaders = 6;
constexpr std::uint64_t kAnswer = kLarge / 4;
constexpr std::uint64_t kFrameMemory = kLarge;
// The answers are read at 1 MiB/s, above the server's floor, for this long.
constexpr auto kReading = std::chrono::seconds(4);
constexpr std::size_t kPiece = 64 * 1024;
constexpr auto kPieceEvery = std::chrono::microseconds(62500);
// Readers start this far apart, so that each request's frame comes in alone
// and only the answers already being read stand in its way.
constexpr auto kStagger = std::chrono::milliseconds(500);

struct SlowRound {
  std::uint64_t peakGrowth;
  int served;
};

// Each reader in turn sends an EncryptFile of kAnswer bytes at once, then
// reads its answer at 1 MiB/s for kReading; a refusal ends it.
SlowRound SlowReadersRound(const tarsel::testing::ServerProcess& server,
                           const std::string& request) {
  ResetPeakResident(server.Pid());
  const std::uint64_t before = PeakResidentBytes(server.Pid());
  std::atomic<int> served{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kSlowReaders; ++i) {
    readers.emplace_back([&, i] {
      std::this_thread::sleep_for(i * kStagger);
      tarsel::testing::RawConnection reader(server.Port());
      if (!reader.Open(server.Token()) || !reader.Send(request)) return;
      std::vector<char> piece(kPiece);
      // The code is parameter 1, after the header and two descriptors.
      const std::size_t codeAt = tarsel::HeaderSize(2);
      std::size_t got = 0;
      const auto until = std::chrono::steady_clock::now() + kReading;
      bool judged = false;
      while (std::chrono::steady_clock::now() < until) {
        const long count = reader.ReceiveSome(piece.data() + (judged ? 0 : got),
                                              judged ? kPiece : kPiece - got, 1000);
        if (count == 0) return;
        if (count < 0) continue;
        got += static_cast<std::size_t>(count);
        if (!judged && got >= codeAt + 4) {
          judged = true;
          if (tarsel::LoadInt32(piece.data() + codeAt) != 0) return;
          served.fetch_add(1);
        }
        std::this_thread::sleep_for(kPieceEvery);
      }
    });
  }
  for (auto& reader : readers) reader.join();
  return {PeakResidentBytes(server.Pid()) - before, served.load()};
}

Figure SlowReadersFigure() {
  tarsel::testing::ServerOptions options;
  options.tokenKeys = false;
  options.serveArgs = {"--max-frame-memory", std::to_string(kFrameMemory)};
  tarsel::testing::ServerProcess server(options);
  if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
  const std::string request = tarsel::testing::RequestFrame(
      tarsel::OP_EncryptFile,
      {{"AAAAAAAAAAAAAAAAAAAAAA=="}, {std::string(kAnswer, 'f'), tarsel::OP_EncryptData}});
  std::vector<double> growths;
  std::vector<double> served;
  for (int round = 0; round < 3; ++round) {
    const SlowRound outcome = SlowReadersRound(server, request);
    growths.push_back(static_cast<double>(outcome.peakGrowth) / kFrameMemory);
    served.push_back(outcome.served);
  }
  return CeilingFigure(
      "tarsel-server peak resident growth, six slow readers of 64 MiB EncryptFile answers",
      "--max-frame-memory (256 MiB)", growths, 1.25, "growth / frame memory",
      {{"answers served a round, median", Median(served)}});
}

Figure SignFileFigure() {
  TemporaryFile file(kLarge);
  tarsel::testing::ServerOptions options;
  options.tokenKeys = false;
  tarsel::testing::ServerProcess server(options);
  if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
  const Handle handle(server.Address(), server.Token());
  std::vector<double> peaks;
  for (const PeakRound& round : SignFilePeaks(handle, file.path(), server.Pid(), 3)) {
    peaks.push_back(static_cast<double>(round.peak) / kLarge);
  }
  return CeilingFigure("tarsel-server peak resident memory during a 256 MiB SOF_SignFile, rsa",
                       "the request's size (256 MiB and a header)", peaks, 1.2, "peak / request");
}

constexpr std::uint64_t kHuge = std::uint64_t{1} << 30;
constexpr std::uint64_t kSignGrowthCeiling = std::uint64_t{64} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

tarsel::testing::ServerOptions HugeFileServer() {
  tarsel::testing::ServerOptions options;
  options.tokenKeys = false;
  options.serveArgs = {"--max-frame", std::to_string(kHuge + 4096), "--max-frame-memory",
                       std::to_string(8 * kHuge)};
  return options;
}

// One round of 1 GiB work on the server: the growth of its peak over its
// size before, and the rate of the work in MiB/s.
struct HugeRound {
  std::uint64_t growth;
  double mibPerSecond;
};

template <typename Work>
HugeRound MeasureHugeRound(pid_t server, Work&& work) {
  ResetPeakResident(server);
  const std::uint64_t before = PeakResidentBytes(server);
  const double started = Seconds();
  work();
  const double seconds = Seconds() - started;
  return {PeakResidentBytes(server) - before, kHuge / kMiB / seconds};
}

// `files` handles on threads of their own each sign `path` once.
HugeRound SignHugeRound(const tarsel::testing::ServerProcess& server, const std::string& path,
                        int files) {
  const std::vector<std::unique_ptr<Handle>> handles =
      OpenHandles(server.Address(), server.Token(), static_cast<std::size_t>(files));
  std::atomic<bool> failed{false};
  const HugeRound round = MeasureHugeRound(server.Pid(), [&] {
    std::vector<std::thread> signers;
    for (int i = 0; i < files; ++i) {
      signers.emplace_back([&, i] {
        char error[256] = {};
        char output[1024] = {};
        if (SOF_SignFile(handles[i]->get(), path.c_str(), output, error) != 0) failed = true;
      });
    }
    for (auto& signer : signers) signer.join();
  });
  if (failed) throw std::runtime_error("SOF_SignFile of 1 GiB failed");
  return round;
}

Figure SignHugeFigure(const TemporaryFile& file, int files) {
  tarsel::testing::ServerProcess server(HugeFileServer());
  if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
  std::vector<double> growths;
  std::vector<double> rates;
  for (int round = 0; round < 3; ++round) {
    const HugeRound outcome = SignHugeRound(server, file.path(), files);
    growths.push_back(static_cast<double>(outcome.growth) / kSignGrowthCeiling);
    rates.push_back(outcome.mibPerSecond);
  }
  const std::string what = files == 1 ? "a 1 GiB SOF_SignFile"
                                      : std::to_string(files) + " concurrent 1 GiB SOF_SignFile";
  return CeilingFigure("tarsel-server peak resident growth over idle during " + what + ", rsa",
                       "64 MiB", growths, 1.0, "growth / 64 MiB",
                       {{"MiB/s of one signer, median", Median(rates)},
                        {"growth in MiB, median", Median(growths) * kSignGrowthCeiling / kMiB}});
}

Figure EncryptHugeFigure(const TemporaryFile& file) {
  tarsel::testing::ServerProcess server(HugeFileServer());
  if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
  const Handle handle(server.Address(), server.Token());
  const std::string output = file.path() + ".sealed";
  std::vector<double> growths;
  std::vector<double> rates;
  for (int round = 0; round < 3; ++round) {
    char error[256] = {};
    int code = 0;
    const HugeRound outcome = MeasureHugeRound(server.Pid(), [&] {
      code = SOF_EncryptFile(handle.get(), "AAAAAAAAAAAAAAAAAAAAAA==", file.path().c_str(),
                             output.c_str(), error);
    });
    if (code != 0) {
      std::remove(output.c_str());
      throw std::runtime_error(std::string("SOF_EncryptFile failed: ") + error);
    }
    rates.push_back(outcome.mibPerSecond);
    growths.push_back(static_cast<double>(outcome.growth) / kHuge);
  }
  std::remove(output.c_str());
  return CeilingFigure("tarsel-server peak resident growth during a 1 GiB SOF_EncryptFile, sm4-cbc",
                       "the file's size (1 GiB)", growths, 1.25, "growth / file",
                       {{"MiB/s, median", Median(rates)}});
}

std::vector<Figure> HugeFileFigures() {
  TemporaryFile file(kHuge);
  return {SignHugeFigure(file, 1), SignHugeFigure(file, 4), EncryptHugeFigure(file)};
}

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmark([&] {
    std::vector<Figure> figures = {SignFileFigure(), SlowReadersFigure()};
    for (Figure& figure : HugeFileFigures()) figures.push_back(std::move(figure));
    return Report("tarsel-server memory", figures, JsonPathArgument(argc, argv));
  });
}
