// An application's rate: a token bucket that every connection of the
// application draws from, kept across reloads while the application stays.
#ifndef TARSEL_SERVER_RATE_BUCKET_H
#define TARSEL_SERVER_RATE_BUCKET_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tarsel::server {

struct Rate {
  // Requests a second, refilled continuously.
  double perSecond = 0;
  // Requests that may come at once after a quiet spell; the bucket's size.
  double burst = 0;

  bool operator==(const Rate& other) const {
    return perSecond == other.perSecond && burst == other.burst;
  }
};

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Holds `level`, at most the burst, at `now`.
  TokenBucket(Rate rate, double level, Clock::time_point now);

  const Rate& rate() const { return rate_; }
  // Takes one request's token; false when none is left.
  bool Take(Clock::time_point now = Clock::now());
  double Level(Clock::time_point now = Clock::now());

 private:
  void Refill(Clock::time_point now);

  const Rate rate_;
  std::mutex mutex_;
  double level_;
  Clock::time_point refilled_;
};

// The buckets by application name, for every set a reload makes: an
// application that is still there keeps what it has used.
class RateBuckets {
 public:
  // The bucket of `name`: its own while its rate stays, else a new one that
  // keeps the old level up to the new burst.
  std::shared_ptr<TokenBucket> For(const std::string& name, Rate rate);
  // Forgets the buckets of applications no longer served, or served with no rate.
  void KeepOnly(const std::set<std::string>& names);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TokenBucket>> buckets_;
};

}  // namespace tarsel::server

#endif
