// The rate floor judged on times the test chooses: the first second's bytes
// count toward the first window, a late check asks for the rate over the
// whole time it covered, each window starts from nothing, and a rate of 0
// watches nothing.
#include "net/rate_floor.h"

#include <gtest/gtest.h>

namespace tarsel::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr std::uint64_t kRate = 1000;
constexpr seconds kWindow(2);

TEST(RateFloorTest, EachWindowMustCarryTheRateOverTheTimeItLasted) {
  struct Case {
    const char* name;
    std::size_t inGrace;
    std::size_t inWindow;
    milliseconds checkedAfterStart;
    bool passes;
  };
  const Case cases[] = {
      {"exactly the rate", 0, 2000, milliseconds(3000), true},
      {"one byte short", 0, 1999, milliseconds(3000), false},
      {"all of it in the first second", 2000, 0, milliseconds(3000), true},
      {"a check half a second late wants half a second more", 0, 2000, milliseconds(3500), false},
      {"nothing at all", 0, 0, milliseconds(3000), false},
  };
  const RateFloor::Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateFloor floor(kRate, kWindow);
    floor.Start(start);
    ASSERT_TRUE(floor.watching());
    EXPECT_EQ(floor.CheckAt(), start + seconds(1) + kWindow);
    floor.Moved(c.inGrace);
    floor.Moved(c.inWindow);
    EXPECT_EQ(floor.Passes(start + c.checkedAfterStart), c.passes);
  }
}

TEST(RateFloorTest, TheNextWindowStartsFromNothing) {
  const RateFloor::Clock::time_point start{};
  RateFloor floor(kRate, kWindow);
  floor.Start(start);
  floor.Moved(10000);
  const auto firstCheck = floor.CheckAt();
  ASSERT_TRUE(floor.Passes(firstCheck));
  EXPECT_EQ(floor.CheckAt(), firstCheck + kWindow);
  floor.Moved(1999);
  EXPECT_FALSE(floor.Passes(floor.CheckAt()));

  // A new transfer is judged on its own bytes only.
  floor.Start(start + seconds(60));
  floor.Moved(2000);
  EXPECT_TRUE(floor.Passes(floor.CheckAt()));
  floor.Stop();
  EXPECT_FALSE(floor.watching());
}

TEST(RateFloorTest, NoRateWatchesNothing) {
  RateFloor floor(0, kWindow);
  floor.Start(RateFloor::Clock::time_point{});
  EXPECT_FALSE(floor.watching());
  EXPECT_EQ(floor.CheckAt(), RateFloor::Clock::time_point::max());
}

}  // namespace
}  // namespace tarsel::server
