// The pool's cost under contention: 8 threads that borrow each SignData's
// connection from a Pool of 4 against 4 threads on 4 connections of their
// own, to the same responder, interleaved.
//   tarsel_bench_pool [--rounds N] [--json PATH]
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
#include "fast_responder.h"
#include "protocol/operations.h"
#include "tarsel/pool.hpp"

using namespace tarsel::bench;

namespace {

constexpr double kRoundSeconds = 0.3;
constexpr int kConnections = 4;
constexpr int kPoolThreads = 8;
const std::string kSignInput(44, 'x');

// Runs `work(t)` on `threads` threads for a round: the exchanges made a
// second, all threads together. A failed exchange stops the benchmark.
double Rate(int threads, const std::function<bool(int)>& exchange) {
  std::atomic<long> count{0};
  std::atomic<bool> failed{false};
  const double start = Seconds();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      long made = 0;
      while (Seconds() - start < kRoundSeconds) {
        if (!exchange(t)) {
          failed = true;
          break;
        }
        ++made;
      }
      count += made;
    });
  }
  for (auto& thread : running) thread.join();
  if (failed) throw std::runtime_error("an exchange failed");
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
    FastResponder responder(AnswerFrame(tarsel::OP_SignData, std::string(64, 'S')));
    std::vector<tarsel::Client> own;
    for (int c = 0; c < kConnections; ++c) {
      auto client = tarsel::Client::Open(responder.address(), "");
      if (!client) throw std::runtime_error(client.error().Describe());
      own.push_back(std::move(*client));
    }
    tarsel::PoolOptions options;
    options.maxConnections = kConnections;
    options.borrowWaitMilliseconds = 10000;
    auto pool = tarsel::Pool::Create(responder.address(), "", options);
    if (!pool) throw std::runtime_error(pool.error().Describe());

    const auto ownConnection = [&](int t) { return own[t].SignData(kSignInput).ok(); };
    const auto borrowed = [&](int) {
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
