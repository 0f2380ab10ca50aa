// The pool's cost under contention: 8 threads that borrow each SignData's
// connection from a Pool of 4 against 4 threads on 4 connections of their
// own, to the same responder, interleaved.
//   tarsel_bench_pool [--rounds N] [--json PATH]
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fast_responder.h"
#include "protocol/operations.h"
#include "tarsel/pool.hpp"

using namespace tarsel::bench;

namespace {

constexpr double kRoundSeconds = 0.3;
constexpr std::size_t kConnections = 4;
constexpr std::size_t kPoolThreads = 8;
const std::string kSignInput(44, 'x');

// The exchanges a second of `threads` threads together for a round.
double Rate(std::size_t threads, const std::function<bool(std::size_t)>& exchange) {
  const ExchangeRun run = ExchangeFor(threads, kRoundSeconds, exchange, "an exchange failed");
  return static_cast<double>(run.exchanges) / run.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = RoundsArgument(argc, argv);
    if (rounds == 0) return 2;
    FastResponder responder(AnswerFrame(tarsel::OP_SignData, std::string(64, 'S')));
    std::vector<tarsel::Client> own;
    for (std::size_t c = 0; c < kConnections; ++c) {
      auto client = tarsel::Client::Open(responder.address(), "");
      if (!client) throw std::runtime_error(client.error().Describe());
      own.push_back(std::move(*client));
    }
    tarsel::PoolOptions options;
    options.maxConnections = kConnections;
    options.borrowWaitMilliseconds = 10000;
    auto pool = tarsel::Pool::Create(responder.address(), "", options);
    if (!pool) throw std::runtime_error(pool.error().Describe());

    const auto ownConnection = [&](std::size_t t) { return own[t].SignData(kSignInput).ok(); };
    const auto borrowed = [&](std::size_t) {
      auto client = pool->Borrow();
      return client && (*client)->SignData(kSignInput).ok();
    };
    Rate(kConnections, ownConnection);
    Rate(kPoolThreads, borrowed);
    const Interleaved run = RunInterleaved(
        rounds, [&] { return Rate(kConnections, ownConnection); },
        [&] { return Rate(kPoolThreads, borrowed); });

    std::vector<Figure> figures;
    figures.emplace_back("SignData from 8 threads through a Pool of 4 connections",
                         "4 threads on 4 connections of their own", run.ratio, 0.85, false,
                         std::vector<std::pair<std::string, double>>{
                             {"own_connections_per_second", run.floorMedian},
                             {"pool_per_second", run.libraryMedian},
                             {"connections_opened", static_cast<double>(pool->OpenConnections())}});
    return Report("the connection pool", figures, JsonPathArgument(argc, argv));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tarsel_bench_pool: %s\n", failure.what());
    return 2;
  }
}
