// The health check's bounds: one probe for a crowd of checks, a result kept
// a while, a probe that hangs answered as a failure without another.
#include "health_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsel::server {
namespace {

using std::chrono::milliseconds;

// A probe that counts its runs and holds each until let go.
class HeldProbe {
 public:
  // The callable keeps a pointer to this object, so each test declares its HeldProbe before the
  // HealthCheck that runs it.
  HealthCheck::Probe Probe() {
    return [this] {
      // Counted before the wait, so runs() already shows a probe that has started and is still
      // held.
      ++runs_;
      std::unique_lock<std::mutex> lock(mutex_);
      // The gate never shuts again: a run that starts after Release finds open_ true and returns
      // without waiting.
      released_.wait(lock, [this] { return open_; });
      return result_;
    };
  }
  void Release(Status result = Ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
    open_ = true;
    released_.notify_all();
  }
  int runs() const { return runs_; }

 private:
  std::atomic<int> runs_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  Status result_;
};

TEST(HealthCheck, ACrowdOfChecksWaitsOnOneProbe) {
  HeldProbe probe;
  HealthCheck check(probe.Probe(), milliseconds(10000), milliseconds(60000));
  std::atomic<int> healthy{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 8; ++i) {
    checkers.emplace_back([&] { healthy += check.Check().ok(); });
  }
  // Waits until a probe is really held before letting go, for at most 5000 sleeps of 1 ms. A
  // checker that reaches Check() later is answered from the kept result, so the count stays at one
  // either way.
  for (int i = 0; i < 5000 && probe.runs() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  probe.Release();
  for (std::thread& checker : checkers) checker.join();
  EXPECT_EQ(healthy, 8);
  // The ninth check comes well inside the 60 s a result is kept, so it adds no run.
  EXPECT_TRUE(check.Check().ok());
  EXPECT_EQ(probe.runs(), 1);
}

TEST(HealthCheck, KeepsAFailureWithItsReasonThenProbesAgain) {
  std::atomic<int> runs{0};
  HealthCheck check(
      [&runs]() -> Status {
        // Only the first run fails, so a success can only come from a second probe.
        return ++runs == 1 ? Status(Fail(kRcSignFailed, "token gone")) : Status(Ok());
      },
      milliseconds(10000), milliseconds(200));
  for (int i = 0; i < 3; ++i) {
    const Status kept = check.Check();
    EXPECT_FALSE(kept.ok());
    EXPECT_EQ(kept.reason, "token gone");
  }
  EXPECT_EQ(runs, 1);
  // 300 ms outlasts the 200 ms for which the failure is kept.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(check.Check().ok());
  EXPECT_EQ(runs, 2);
}

TEST(HealthCheck, AProbePastItsBoundFailsAndNoOtherStartsUntilItEnds) {
  HeldProbe probe;
  HealthCheck check(probe.Probe(), milliseconds(100), milliseconds(60000));
  // The second check comes while the first probe is still held, so it too must fail at the 100 ms
  // bound without raising the count.
  for (int i = 0; i < 2; ++i) {
    const Status late = check.Check();
    EXPECT_FALSE(late.ok());
    EXPECT_NE(late.reason.find("did not finish within 100 ms"), std::string::npos) << late.reason;
  }
  EXPECT_EQ(probe.runs(), 1);
  probe.Release();
  // The late probe's success is kept once it lands.
  Status after;
  for (int i = 0; i < 100 && !after.ok(); ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    after = check.Check();
  }
  EXPECT_TRUE(after.ok()) << after.reason;
  EXPECT_EQ(probe.runs(), 1);
}

}  // namespace
}  // namespace tarsel::server
