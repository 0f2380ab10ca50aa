// The least a transfer (a frame coming in, an answer going out) must move:
// after its first second, every window must carry the rate's worth of bytes,
// so that a peer cannot hold memory by trickling, however it times its
// pieces.
#ifndef TARSEL_SERVER_NET_RATE_FLOOR_H
#define TARSEL_SERVER_NET_RATE_FLOOR_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarsel::server {

class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;

  // A rate of 0 watches nothing.
  RateFloor(std::uint64_t bytesPerSecond, std::chrono::seconds window);

  void Start(Clock::time_point now);
  void Stop();
  bool watching() const { return checkAt_ != Clock::time_point::max(); }
  // Counted watched or not: Start counts afresh.
  void Moved(std::size_t bytes) { moved_ += bytes; }
  // When the window in force ends; max when none is watched.
  Clock::time_point CheckAt() const { return checkAt_; }
  // At or after CheckAt(): false when the window carried less than the
  // rate over the time it lasted, else the next window starts.
  bool Passes(Clock::time_point now);

 private:
  const std::uint64_t bytesPerSecond_;
  const std::chrono::seconds window_;
  Clock::time_point windowStart_;
  Clock::time_point checkAt_ = Clock::time_point::max();
  std::uint64_t moved_ = 0;
};

}  // namespace tarsel::server

#endif
