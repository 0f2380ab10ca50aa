/*
 * Token buckets kept by name. Take and Level first credit the time since the last refill, under
 * the bucket's own mutex; the map has another, which For holds while it reads a bucket's level.
 */
#include "rate_bucket.h"

#include <algorithm>

namespace tarsel::server {

TokenBucket::TokenBucket(Rate rate, double level, Clock::time_point now)
    : rate_(rate), level_(std::min(level, rate.burst)), refilled_(now) {}

void TokenBucket::Refill(Clock::time_point now) {
  // A caller may read the clock, then get the lock after one with a later time; refilled_ must not
  // move back.
  if (now <= refilled_) return;
  const double seconds = std::chrono::duration<double>(now - refilled_).count();
  // At 2 per second and burst 5, level 4 after 3 s comes to 10 and is cut to 5.
  level_ = std::min(rate_.burst, level_ + seconds * rate_.perSecond);
  refilled_ = now;
}

bool TokenBucket::Take(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refill(now);
  if (level_ < 1) return false;
  level_ -= 1;
  return true;
}

double TokenBucket::Level(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refill(now);
  return level_;
}

std::shared_ptr<TokenBucket> RateBuckets::For(const std::string& name, Rate rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<TokenBucket>& bucket = buckets_[name];
  if (bucket && bucket->rate() == rate) return bucket;
  const TokenBucket::Clock::time_point now = TokenBucket::Clock::now();
  // A changed rate keeps the old level, cut to the new burst, so it does not refill a drained
  // bucket.
  const double level = bucket ? bucket->Level(now) : rate.burst;
  bucket = std::make_shared<TokenBucket>(rate, level, now);
  return bucket;
}

void RateBuckets::KeepOnly(const std::set<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto at = buckets_.begin(); at != buckets_.end();) {
    at = names.count(at->first) != 0 ? std::next(at) : buckets_.erase(at);
  }
}

}  // namespace tarsel::server
