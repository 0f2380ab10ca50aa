// tarsel::Pool against a started tarsel-server: connections are reused,
// bounded, dropped when they cannot be handed on, and shared by threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/server_fixture.h"
#include "tarsel/pool.hpp"

namespace tarsel::testing {
namespace {

// Throws where a test would use ASSERT, since gtest's fatal assertions work only in functions that
// return void; the exception fails the test all the same.
Pool MakePool(const ServerProcess& server, int maxConnections, int borrowWaitMilliseconds = 5000) {
  PoolOptions options;
  options.maxConnections = maxConnections;
  options.borrowWaitMilliseconds = borrowWaitMilliseconds;
  auto pool = Pool::Create(server.Address(), server.Token(), options);
  if (!pool) throw std::runtime_error(pool.error().Describe());
  return std::move(*pool);
}

// The caller owns the lent client, and its destruction gives the connection back, so the scope of
// the result decides how long the connection is taken.
PooledClient Borrow(Pool& pool) {
  auto client = pool.Borrow();
  if (!client) throw std::runtime_error(client.error().Describe());
  return std::move(*client);
}

class PoolOnServer : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server that
  // didn't start.
  void SetUp() override { ASSERT_TRUE(server_.Started()) << server_.Failure(); }
  ServerProcess server_;
};

TEST_F(PoolOnServer, ABorrowReusesTheConnectionGivenBack) {
  Pool pool = MakePool(server_, 2);
  // Creating a pool opens nothing; the first Borrow does.
  EXPECT_EQ(pool.OpenConnections(), 0);
  for (int round = 0; round < 3; ++round) {
    // Given back at the end of each round, before the next Borrow, so three rounds need just one
    // connection though two are allowed.
    PooledClient client = Borrow(pool);
    ASSERT_TRUE(client->SignData("reused").ok());
  }
  EXPECT_EQ(pool.OpenConnections(), 1);
}

TEST_F(PoolOnServer, ABorrowPastTheBoundWaitsThenFails) {
  Pool pool = MakePool(server_, 2, 300);
  PooledClient first = Borrow(pool);
  PooledClient second = Borrow(pool);
  // Both places are taken and nobody gives one back, so this waits its 300 ms and fails with the
  // pool's own timeout, not with an error from the server.
  const auto exhausted = pool.Borrow();
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().code, RC_TIMEOUT);
  EXPECT_FALSE(exhausted.error().FromServer());
  EXPECT_NE(exhausted.error().text.find("no connection of the pool came free"), std::string::npos);
  EXPECT_EQ(pool.OpenConnections(), 2);

  // One given back while a borrow waits is the one it gets.
  std::thread giver([&] {
    // 100 ms is well inside the 300 ms limit, so the main thread is normally waiting in Borrow
    // when the connection comes back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.Return();
  });
  const auto waited = pool.Borrow();
  // Joined before the assertion: a fatal failure would leave the function, and destroying a thread
  // still joinable ends the program.
  giver.join();
  ASSERT_TRUE(waited.ok()) << waited.error().Describe();
  EXPECT_EQ(pool.OpenConnections(), 2);
}

TEST_F(PoolOnServer, ABorrowerIsServedWhileAnotherKeepsComingBack) {
  Pool pool = MakePool(server_, 1, 2000);
  std::atomic<bool> served{false};
  // Gives the one connection back and asks for it again at once. A pool that let it win each time
  // would starve the other borrower past its 2 seconds; the loop's 4 second limit outlasts that
  // wait.
  std::thread hog([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!served && std::chrono::steady_clock::now() < end) {
      auto client = pool.Borrow();
      if (client) (void)(*client)->GenRandom(8);
    }
  });
  // Lets the other thread take the one connection first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto waited = pool.Borrow();
  // Set whether or not the borrow succeeded, so the other thread stops. It may be waiting in
  // Borrow, as `waited` still holds the connection; that wait fails after 2 seconds at most and
  // the join returns.
  served = true;
  hog.join();
  EXPECT_TRUE(waited.ok()) << waited.error().Describe();
}

TEST_F(PoolOnServer, AConnectionTheServerClosedIsReplacedOnTheNextBorrow) {
  // Needs a server of its own with a short idle limit; the fixture's server isn't used here.
  ServerOptions options;
  options.serveArgs = {"--idle-timeout", "1"};
  ServerProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Failure();
  Pool pool = MakePool(server, 1);
  { ASSERT_TRUE(Borrow(pool)->SignData("before").ok()); }
  // The server drops a connection idle for a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  PooledClient client = Borrow(pool);
  const auto signature = client->SignData("after");
  EXPECT_TRUE(signature.ok()) << signature.error().Describe();
  // The dead connection must have left the count when its replacement was opened.
  EXPECT_EQ(pool.OpenConnections(), 1);
}

TEST_F(PoolOnServer, AConnectionWithChangedSettingsIsNotHandedOn) {
  Pool pool = MakePool(server_, 1);
  std::string defaultMethod;
  {
    PooledClient client = Borrow(pool);
    auto method = client->GetEncryptMethod();
    ASSERT_TRUE(method.ok());
    defaultMethod = *method;
    // If the default were already this method, the last check would pass even on a connection
    // handed on with its changed setting.
    ASSERT_NE(defaultMethod, "AES-128-CBC");
    ASSERT_TRUE(client->SetEncryptMethod("AES-128-CBC").ok());
  }
  // The connection was closed on return instead of being kept, so the next Borrow opens a new one
  // with the server's defaults.
  EXPECT_EQ(pool.OpenConnections(), 0);
  PooledClient client = Borrow(pool);
  EXPECT_EQ(*client->GetEncryptMethod(), defaultMethod);
}

TEST_F(PoolOnServer, AFailedOpenFreesItsPlace) {
  PoolOptions options;
  options.maxConnections = 1;
  // Succeeds even with a wrong token, because the token is sent only when a Borrow opens a
  // connection.
  auto pool = Pool::Create(server_.Address(), server_.Token() + "x", options);
  ASSERT_TRUE(pool.ok());
  // The second attempt is the real check: had the first kept the only place, this Borrow would end
  // in the pool's timeout, for which FromServer is false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = pool->Borrow();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().FromServer()) << refused.error().Describe();
  }
  EXPECT_EQ(pool->OpenConnections(), 0);
}

TEST_F(PoolOnServer, AClientBorrowedOutlivesItsPool) {
  // Optional, so that the client can be filled inside the block and live on after the pool is
  // gone; both a call and Return must still work then.
  std::optional<PooledClient> client;
  {
    Pool pool = MakePool(server_, 1);
    client.emplace(Borrow(pool));
  }
  EXPECT_TRUE((*client)->SignData("after the pool").ok());
  client->Return();
}

TEST_F(PoolOnServer, EightThreadsShareThreeConnections) {
  constexpr int kThreads = 8;
  constexpr int kConnections = 3;
  constexpr int kRounds = 25;
  Pool pool = MakePool(server_, kConnections, 10000);
  std::atomic<int> lent{0};
  std::atomic<int> mostLent{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto client = pool.Borrow();
        if (!client) {
          ++failures;
          continue;
        }
        // Raised after the borrow and lowered before the client goes back at the end of the round,
        // so the count never exceeds the connections really lent.
        const int now = ++lent;
        int seen = mostLent.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 2 and seen
        // 1, another thread may store 3 first, and the loop then ends without lowering it.
        while (now > seen && !mostLent.compare_exchange_weak(seen, now)) {
        }
        const std::string data = "thread " + std::to_string(t) + " round " + std::to_string(round);
        if (!(*client)->SignData(data).ok()) ++failures;
        --lent;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(mostLent.load(), kConnections);
  // Shows that connections were lent at the same time; without this, a pool that served one thread
  // after another would pass.
  EXPECT_GT(mostLent.load(), 1);
  EXPECT_LE(pool.OpenConnections(), kConnections);
}

TEST(PoolCreate, RefusesArgumentsItCannotServe) {
  struct Case {
    const char* address;
    int maxConnections;
    int borrowWaitMilliseconds;
  };
  // Each case has one bad value: an address without a port, a bound of zero, a negative wait.
  // Nothing has to listen on the address, as the refusal comes from Create itself.
  for (const Case& c :
       {Case{"no port", 2, 100}, Case{"127.0.0.1:9", 0, 100}, Case{"127.0.0.1:9", 2, -1}}) {
    PoolOptions options;
    options.maxConnections = c.maxConnections;
    options.borrowWaitMilliseconds = c.borrowWaitMilliseconds;
    const auto pool = Pool::Create(c.address, "token", options);
    ASSERT_FALSE(pool.ok()) << c.address;
    EXPECT_EQ(pool.error().code, RC_BAD_ARGUMENT) << c.address;
  }
}

}  // namespace
}  // namespace tarsel::testing
