// Three tarsel-server instances on one data directory behind HAProxy, with
// its keys in files or in a token. One is killed with SIGKILL while several
// handles sign and time-stamp through the proxy: every call then either
// succeeded with an answer that verifies elsewhere, or failed with a code;
// reopened handles reach the live ones.
// Each round signs and stamps a text of its own, so an answer delivered
// twice or to the wrong call would not verify.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "support/haproxy_process.h"
#include "support/server_fixture.h"

namespace tarsel::testing {
namespace {

constexpr int kHandles = 6;
constexpr int kRounds = 40;
// Long enough that the load outlasts the health checks' verdict.
constexpr auto kPace = std::chrono::milliseconds(10);
constexpr std::size_t kAnswerSize = 64 * 1024;
constexpr int kSigningCertificate = 1;
constexpr int kTimeStampSerial = 3;

// What a dropped connection gives a call; anything else is a fault.
bool IsConnectionFailure(int code) {
  return code == RC_SEND || code == RC_RECEIVE;
}

struct Round {
  std::string text;
  int code = -1;
  // Filled by the calls that returned 0.
  std::string signature;
  std::string stamp;
};

struct Buffers {
  std::string output = std::string(kAnswerSize, '\0');
  std::string error = std::string(kAnswerSize, '\0');
  char* out() { return output.data(); }
  char* err() { return error.data(); }
  std::string Out() const { return output.c_str(); }
};

// One thread's handle through the proxy, reopened after a failure.
struct Worker {
  std::vector<Round> rounds;
  std::vector<int> openFailures;

  void Run(const std::string& address, const std::string& token, int index,
           std::atomic<int>& done) {
    Buffers b;
    PKIServerHandle h = nullptr;
    for (int i = 0; i < kRounds; ++i) {
      std::this_thread::sleep_for(kPace);
      if (h == nullptr) {
        const int code = SOF_OpenPKIServer(address.c_str(), token.c_str(), &h, b.err());
        if (code != 0) {
          openFailures.push_back(code);
          continue;
        }
      }
      Round round;
      round.text = "handle " + std::to_string(index) + " round " + std::to_string(i);
      round.code = SOF_SignData(h, round.text.c_str(), b.out(), b.err());
      if (round.code == 0) {
        round.signature = b.Out();
        round.code = SOF_CreateTimeStampRequest(h, round.text.c_str(), b.out(), b.err());
      }
      if (round.code == 0) {
        const std::string request = b.Out();
        round.code = SOF_CreateTimeStampResponse(h, request.c_str(), b.out(), b.err());
        if (round.code == 0) round.stamp = b.Out();
      }
      if (round.code != 0) SOF_ClosePKIServer(&h);
      rounds.push_back(std::move(round));
      ++done;
    }
    SOF_ClosePKIServer(&h);
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Polls `condition` every 50 ms for up to `seconds`.
template <typename Condition>
bool Eventually(int seconds, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The instances' keys are in files, or in one SoftHSM2 token that all three
// use at once.
class ClusterTest : public ::testing::TestWithParam<bool> {};

TEST_P(ClusterTest, AnInstanceKilledMidRunLosesNoAnswerAndIsTakenOut) {
  ServerOptions options;
  options.tokenKeys = GetParam();
  // The deployment recipe's instances: TLS, the PROXY header from HAProxy,
  // checked on their metrics ports.
  options.tls = true;
  options.serveArgs = {"--proxy-from", "127.0.0.1", "--metrics-listen", "127.0.0.1:0"};
  ServerProcess first(options);
  ASSERT_TRUE(first.Started()) << first.Failure();
  ASSERT_EQ(first.InToken(), GetParam());
  ServerProcess victim(options, first.DataDir());
  ServerProcess third(options, first.DataDir());
  ASSERT_TRUE(victim.Started()) << victim.Failure();
  ASSERT_TRUE(third.Started()) << third.Failure();
  HaproxyProcess proxy({BackendOf(first), BackendOf(victim), BackendOf(third)});
  ASSERT_TRUE(proxy.Started()) << proxy.Failure();
  for (const char* name : {"s1", "s2", "s3"}) {
    ASSERT_TRUE(proxy.StatusWithin(name, "UP", 5)) << name << ": " << proxy.ServerStatus(name);
  }

  std::vector<Worker> workers(kHandles);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kHandles; ++i) {
    threads.emplace_back(&Worker::Run, &workers[i], proxy.TlsAddress(), first.Token(), i,
                         std::ref(done));
  }
  const bool underWay = Eventually(20, [&] { return done >= kHandles * kRounds / 3; });
  victim.Signal(SIGKILL);
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(underWay);

  int failures = 0;
  std::vector<const Round*> answered;
  for (const Worker& worker : workers) {
    for (int code : worker.openFailures) EXPECT_TRUE(IsConnectionFailure(code)) << code;
    ASSERT_FALSE(worker.rounds.empty());
    // The last round ran on a handle opened after the kill, or on one that
    // never was on the killed instance.
    EXPECT_EQ(worker.rounds.back().code, 0);
    for (const Round& round : worker.rounds) {
      if (round.code == 0) {
        answered.push_back(&round);
        continue;
      }
      EXPECT_TRUE(IsConnectionFailure(round.code)) << round.text << ": " << round.code;
      ++failures;
    }
  }
  EXPECT_GE(failures, 1) << "the kill met no handle";

  // The killed instance had answered some: the checks below verify what it
  // made on the others. (Its log lines from well before the kill.)
  EXPECT_GT(Count(victim.Log(), "op=14(SignData) code=0"), 0u);

  EXPECT_TRUE(proxy.StatusWithin("s2", "DOWN", 5)) << proxy.ServerStatus("s2");
  EXPECT_EQ(proxy.ServerStatus("s1").rfind("UP", 0), 0u);
  EXPECT_EQ(proxy.ServerStatus("s3").rfind("UP", 0), 0u);

  // New opens reach the live instances, which verify what the dead one made.
  std::vector<PKIServerHandle> checkers(kHandles, nullptr);
  Buffers b;
  for (PKIServerHandle& h : checkers) {
    ASSERT_EQ(SOF_OpenPKIServer(proxy.TlsAddress().c_str(), first.Token().c_str(), &h, b.err()), 0)
        << b.error.c_str();
  }
  ASSERT_EQ(SOF_GetServerCertificate(checkers[0], kSigningCertificate, b.out(), b.err()), 0);
  const std::string certificate = b.Out();
  std::set<std::string> serials;
  for (std::size_t i = 0; i < answered.size(); ++i) {
    const Round& round = *answered[i];
    PKIServerHandle h = checkers[i % checkers.size()];
    EXPECT_EQ(SOF_VerifySignedData(h, certificate.c_str(), round.text.c_str(),
                                   round.signature.c_str(), b.err()),
              0)
        << round.text << ": " << b.error.c_str();
    EXPECT_EQ(SOF_VerifyTimeStamp(h, round.text.c_str(), round.stamp.c_str(), b.err()), 0)
        << round.text << ": " << b.error.c_str();
    ASSERT_EQ(SOF_GetTimeStampInfo(h, round.stamp.c_str(), kTimeStampSerial, b.out(), b.err()), 0);
    serials.insert(b.Out());
  }
  EXPECT_EQ(serials.size(), answered.size());
  for (PKIServerHandle& h : checkers) SOF_ClosePKIServer(&h);
}

INSTANTIATE_TEST_SUITE_P(Keys, ClusterTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "InAToken" : "InFiles"; });

}  // namespace
}  // namespace tarsel::testing
