// Refused opens by source, on a clock the test moves: the delay each answer
// is held, and a log that accounts for every refusal in a bounded number of
// lines and of sources kept.
#include "net/open_refusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarsel::server {
namespace {

using std::chrono::milliseconds;
using Clock = OpenRefusals::Clock;

asio::ip::address Address(const std::string& text) {
  return asio::ip::make_address(text);
}

TEST(OpenRefusals, AnswersAreHeldLongerAfterTheFreeOnesUpToTheBoundPerSource) {
  OpenRefusals refusals(OpenRefusals::Policy{});
  Clock::time_point now{};
  auto delay = [&](const std::string& peer) {
    now += std::chrono::seconds(1);
    return refusals.Refused(Address(peer), now).delay.count();
  };
  const std::vector<long> expected = {0, 0, 0, 0, 0, 250, 500, 1000, 2000, 4000, 8000, 8000};
  std::vector<long> seen;
  for (std::size_t i = 0; i < expected.size(); ++i) seen.push_back(delay("192.0.2.1"));
  EXPECT_EQ(seen, expected);
  // The same host by its IPv4-mapped address; another host starts free.
  EXPECT_EQ(delay("::ffff:192.0.2.1"), 8000);
  EXPECT_EQ(delay("192.0.2.2"), 0);

  // A /64 is one source, the next /64 another.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(delay("2001:db8:1:2::" + std::to_string(i + 1)), 0);
  EXPECT_EQ(delay("2001:db8:1:2:ffff:ffff:ffff:ffff"), 250);
  EXPECT_EQ(delay("2001:db8:1:3::1"), 0);

  // Pauses shorter than the quiet time do not end a run; a longer one does.
  now += std::chrono::minutes(14);
  EXPECT_EQ(delay("192.0.2.1"), 8000);
  now += std::chrono::minutes(15);
  EXPECT_EQ(delay("192.0.2.1"), 0);
}

// A flood from a few sources and from many more sources than are kept: each
// refusal has a line of its own or is counted in the interval's summary,
// and neither the lines nor the sources kept pass their bounds.
TEST(OpenRefusals, EveryRefusalIsLoggedOrSummedWithinTheBounds) {
  OpenRefusals::Policy policy;
  policy.maxSources = 64;
  policy.linesPerInterval = 20;
  OpenRefusals refusals(policy);
  Clock::time_point now{};
  for (int interval = 0; interval < 2; ++interval) {
    SCOPED_TRACE(interval);
    std::uint64_t total = 0;
    std::uint64_t ownLines = 0;
    auto refuse = [&](const std::string& peer) {
      now += milliseconds(1);
      const OpenRefusals::Verdict verdict = refusals.Refused(Address(peer), now);
      ownLines += verdict.ownLine ? 1 : 0;
      ++total;
      return verdict;
    };
    for (int i = 0; i < 1000; ++i) refuse("198.51.100.7");
    for (int i = 0; i < 3; ++i) refuse("198.51.100.8");
    for (int i = 0; i < 5000; ++i)
      refuse("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_LE(refusals.TrackedSources(), policy.maxSources);
    EXPECT_EQ(refuse("198.51.100.7").delay, policy.maxDelay)
        << "the flood from many addresses ended the run of the source refused most";

    const OpenRefusals::Summaries summaries = refusals.EndInterval(now);
    EXPECT_EQ(ownLines, policy.linesPerInterval);
    ASSERT_LE(summaries.sources.size(), policy.linesPerInterval);
    std::uint64_t summed = summaries.otherRefusals;
    for (const OpenRefusals::Summary& summary : summaries.sources) summed += summary.refusals;
    EXPECT_EQ(ownLines + summed, total);
    ASSERT_FALSE(summaries.sources.empty());
    EXPECT_EQ(summaries.sources.front().source, "198.51.100.7");
    EXPECT_EQ(summaries.sources.front().refusals, 1001u - policy.freeRefusals);
  }
  // A quiet interval has nothing to say, and forgets the sources.
  now += std::chrono::minutes(20);
  const OpenRefusals::Summaries quiet = refusals.EndInterval(now);
  EXPECT_TRUE(quiet.sources.empty());
  EXPECT_EQ(quiet.otherRefusals, 0u);
  EXPECT_EQ(refusals.TrackedSources(), 0u);
}

}  // namespace
}  // namespace tarsel::server
