// What TLS costs against plain TCP on the same tarsel-server in the same
// run: small exchanges on one open handle, and the open itself (connect,
// handshake and the token's exchange), each as rates interleaved with the
// plain ones.
//   tarsel_bench_tls [--rounds N] [--json PATH]
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "support/server_fixture.h"

using namespace tarsel::bench;

namespace {

constexpr double kRoundSeconds = 0.3;

// Requests with a few bytes each way: what TLS adds to every exchange.
double ExchangeRate(const Handle& handle) {
  char output[256];
  char error[512];
  long count = 0;
  const double start = Seconds();
  while (Seconds() - start < kRoundSeconds) {
    if (SOF_GetSignMethod(handle.get(), output, error) != 0) {
      throw std::runtime_error("SOF_GetSignMethod failed");
    }
    ++count;
  }
  return static_cast<double>(count) / (Seconds() - start);
}

double OpenRate(const std::string& address, const std::string& token) {
  long count = 0;
  const double start = Seconds();
  while (Seconds() - start < kRoundSeconds) {
    Handle opened(address, token);
    ++count;
  }
  return static_cast<double>(count) / (Seconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = std::atoi(Argument(argc, argv, "--rounds", "21"));
    if (rounds < 1 || rounds > 101) {
      std::fprintf(stderr, "--rounds 1..101\n");
      return 2;
    }
    tarsel::testing::ServerOptions options;
    options.tls = true;
    options.serveArgs = {"--workers", "1"};
    tarsel::testing::ServerProcess server(options);
    if (!server.Started()) throw std::runtime_error("tarsel-server: " + server.Failure());
    const std::string plainAddress = server.PlainAddress();
    const std::string tlsAddress = server.TlsAddress();
    Handle plain(plainAddress, server.Token());
    Handle tls(tlsAddress, server.Token());
    ExchangeRate(plain);
    ExchangeRate(tls);

    const Interleaved exchanges = RunInterleaved(
        rounds, [&] { return ExchangeRate(plain); }, [&] { return ExchangeRate(tls); });
    const Interleaved opens = RunInterleaved(
        rounds, [&] { return OpenRate(plainAddress, server.Token()); },
        [&] { return OpenRate(tlsAddress, server.Token()); });
    const double plainOpenMs = 1000.0 / opens.floorMedian;
    const double tlsOpenMs = 1000.0 / opens.libraryMedian;

    std::vector<Figure> figures;
    figures.emplace_back(
        "small exchanges on one TLS handle", "the same on one plain handle", exchanges.ratio, 0.7,
        false,
        std::vector<std::pair<std::string, double>>{{"plain_per_second", exchanges.floorMedian},
                                                    {"tls_per_second", exchanges.libraryMedian}});
    // Opens per second of plain over TLS: how many plain opens one TLS open
    // costs; the handshake's own time is the difference of the two.
    figures.emplace_back(
        "a TLS open (rsa 2048 certificate)", "a plain open", 1.0 / opens.ratio, 40.0, true,
        std::vector<std::pair<std::string, double>>{{"plain_open_ms", plainOpenMs},
                                                    {"tls_open_ms", tlsOpenMs},
                                                    {"handshake_ms", tlsOpenMs - plainOpenMs}});
    return Report("TLS against plain TCP", figures, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tarsel_bench_tls: %s\n", failure.what());
    return 2;
  }
}
