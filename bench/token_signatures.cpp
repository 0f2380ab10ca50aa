// tarsel-server's signatures per second with its keys in a SoftHSM2 token,
// one handle per thread, against the token's own rate: the same number of
// threads signing straight through PKCS#11, a session each, run in turn with
// it. A real HSM is many times faster than SoftHSM2, so what the server adds
// around each token call is what this shows. The server and the token's own
// threads run on the first half of the cores, the handles on the other, so
// that the load takes none of the token's CPU. The same server with file
// keys is measured beside it for information.
//   tarsel_bench_token [--key-type rsa|ec] [--threads N] [--seconds S] [--rounds N]
//                      [--json PATH]
// --threads defaults to the number of cores in the first half.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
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

// A server started on the token's cores with an event loop each, and
// handles on it from the load's, their caches warm. Its default would be a
// loop for every core of the machine, which would put more signing threads
// than cores on the token's half once the handles outnumber them.
struct Served {
  Served(const CoreHalves& halves, const char* keyType, bool tokenKeys, unsigned count)
      : server([&] {
          halves.OnMeasured();
          tarsel::testing::ServerOptions options;
          options.keyType = keyType;
          options.tokenKeys = tokenKeys;
          options.serveArgs = {"--workers", std::to_string(halves.MeasuredCores())};
          return options;
        }()) {
    halves.OnLoad();
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
    for (unsigned i = 0; i < count; ++i)
      handles.push_back(std::make_unique<Handle>(server.Address(), server.Token()));
    SignRate(handles, count, 0.5);
  }
  ServerProcess server;
  std::vector<std::unique_ptr<Handle>> handles;
};

Figure Measure(const KeyKind& kind, const CoreHalves& halves, unsigned threads, int seconds,
               int rounds) {
  Served token(halves, kind.keyType, true, threads);
  // The module reads which token folder to use from the environment, as the
  // server's does.
  ::setenv("SOFTHSM2_CONF", token.server.SoftHsmConf().c_str(), 1);
  const TokenSigner direct(token.server.DataDir() + "/sign.uri", kind.keyType);
  const auto ownRate = [&](unsigned count, double span) {
    halves.OnMeasured();
    const double rate = direct.SignRate(count, span);
    halves.OnLoad();
    return rate;
  };
  ownRate(threads, 0.5);
  const Interleaved result = RunInterleaved(
      rounds, [&] { return ownRate(threads, seconds); },
      [&] { return SignRate(token.handles, threads, seconds); });
  const Interleaved single = RunInterleaved(
      3, [&] { return ownRate(1, 1); }, [&] { return SignRate(token.handles, 1, 1); });
  // Twice the handles keep a request waiting at the token while another's
  // exchange travels.
  Served doubled(halves, kind.keyType, true, 2 * threads);
  const Interleaved twice = RunInterleaved(
      3, [&] { return ownRate(threads, seconds); },
      [&] { return SignRate(doubled.handles, 2 * threads, seconds); });

  Served files(halves, kind.keyType, false, threads);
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
        figures.push_back(Measure(kind, halves, static_cast<unsigned>(threads), seconds, rounds));
    }
    if (figures.empty()) {
      std::fprintf(stderr, "unknown key type %s\n", keyType.c_str());
      return 2;
    }
    return Report("tarsel-server through a token against the token itself", figures,
                  JsonPathArgument(argc, argv));
  });
}
