#include "net/rate_floor.h"

namespace tarsel::server {
namespace {
// A transfer's first second is not judged: a connection's window and a
// worker's first bytes take a moment to open.
constexpr std::chrono::seconds kGrace(1);
}  // namespace

RateFloor::RateFloor(std::uint64_t bytesPerSecond, std::chrono::seconds window)
    : bytesPerSecond_(bytesPerSecond), window_(window) {}

void RateFloor::Start(Clock::time_point now) {
  moved_ = 0;
  if (bytesPerSecond_ == 0) return;
  windowStart_ = now + kGrace;
  checkAt_ = windowStart_ + window_;
}

void RateFloor::Stop() {
  checkAt_ = Clock::time_point::max();
}

bool RateFloor::Passes(Clock::time_point now) {
  // The bytes of the grace second count toward the first window.
  const double seconds = std::chrono::duration<double>(now - windowStart_).count();
  if (static_cast<double>(moved_) < static_cast<double>(bytesPerSecond_) * seconds) return false;
  windowStart_ = now;
  checkAt_ = now + window_;
  moved_ = 0;
  return true;
}

}  // namespace tarsel::server
