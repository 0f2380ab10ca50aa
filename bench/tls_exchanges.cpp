// What TLS costs against plain TCP on the same tarsel-server in the same
// run: small exchanges on one open handle, and the open itself (connect,
// handshake and the token's exchange), each as rates interleaved with the
// plain ones. Then what a flood of handshakes costs an opened client: its
// round trips with handshakes in flight against without, in turn.
//   tarsel_bench_tls [--rounds N] [--json PATH]
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "bench_support.h"
#include "handshake_flood.h"
#include "support/client_hello.h"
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

// The most an open peer keeps in flight; each waits for its answer.
constexpr int kFloodInFlight = 64;

struct Latency {
  double medianMs;
  double p99Ms;
};

// SOF_GenRandom round trips on one handle for a round.
Latency RandomLatency(const Handle& handle) {
  char output[256];
  char error[512];
  std::vector<double> took;
  const double start = Seconds();
  while (Seconds() - start < kRoundSeconds) {
    const double before = Seconds();
    if (SOF_GenRandom(handle.get(), 16, output, error) != 0) {
      throw std::runtime_error("SOF_GenRandom failed");
    }
    took.push_back(Seconds() - before);
  }
  std::sort(took.begin(), took.end());
  return {1000 * Median(took), 1000 * took[took.size() * 99 / 100]};
}

struct FloodRounds {
  double medianRatio;
  double p99Ratio;
  Latency quiet;
  Latency flooded;
  double handshakesPerSecond;
};

// Quiet and flooded rounds in turn, the order swapped every round; each
// flooded round starts once the server has answered a first wave of hellos.
FloodRounds UnderFlood(int rounds, const Handle& handle, std::uint16_t tlsPort) {
  // P-256 is the dearer of the two groups the server takes.
  const std::string hello = tarsel::testing::ClientHelloBytes("P-256");
  std::vector<double> medianRatios, p99Ratios, quietMedians, quietP99s, floodedMedians, floodedP99s,
      rates;
  auto flooded = [&] {
    HandshakeFlood flood(tlsPort, hello, kFloodInFlight);
    const double warmEnd = Seconds() + 5;
    while (flood.Answered() < kFloodInFlight && Seconds() < warmEnd) RandomLatency(handle);
    const long before = flood.Answered();
    const double start = Seconds();
    const Latency latency = RandomLatency(handle);
    rates.push_back(static_cast<double>(flood.Answered() - before) / (Seconds() - start));
    return latency;
  };
  for (int round = 0; round < rounds; ++round) {
    Latency quiet{}, loaded{};
    if (round % 2 == 0) {
      quiet = RandomLatency(handle);
      loaded = flooded();
    } else {
      loaded = flooded();
      quiet = RandomLatency(handle);
    }
    medianRatios.push_back(loaded.medianMs / quiet.medianMs);
    p99Ratios.push_back(loaded.p99Ms / quiet.p99Ms);
    quietMedians.push_back(quiet.medianMs);
    quietP99s.push_back(quiet.p99Ms);
    floodedMedians.push_back(loaded.medianMs);
    floodedP99s.push_back(loaded.p99Ms);
  }
  return {Median(medianRatios),
          Median(p99Ratios),
          {Median(quietMedians), Median(quietP99s)},
          {Median(floodedMedians), Median(floodedP99s)},
          Median(rates)};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = RoundsArgument(argc, argv);
    if (rounds == 0) return 2;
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
    const FloodRounds flood = UnderFlood(rounds, tls, server.TlsPort());
    const std::vector<std::pair<std::string, double>> floodInfo = {
        {"quiet_median_ms", flood.quiet.medianMs},
        {"flooded_median_ms", flood.flooded.medianMs},
        {"quiet_p99_ms", flood.quiet.p99Ms},
        {"flooded_p99_ms", flood.flooded.p99Ms},
        {"handshakes_per_second", flood.handshakesPerSecond}};
    figures.emplace_back("GenRandom on a TLS handle, 64 hellos in flight: median",
                         "the same without the hellos", flood.medianRatio, 2.0, true, floodInfo);
    figures.emplace_back("GenRandom on a TLS handle, 64 hellos in flight: p99",
                         "the same without the hellos", flood.p99Ratio, 2.0, true, floodInfo);
    return Report("TLS against plain TCP", figures, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tarsel_bench_tls: %s\n", failure.what());
    return 2;
  }
}
