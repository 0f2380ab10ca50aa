/*
 * Keeps one run of refusals for each source in a table under a mutex. Refused adds to the run and
 * answers with a delay and whether the refusal earns its own log line; the others are tallied in
 * the run. EndInterval drains those tallies into a summary and clears the line counts, so a caller
 * has to run it periodically or the allowance of single lines stays used up.
 */
#include "net/open_refusals.h"

#include <algorithm>
#include <utility>

namespace tarsel::server {

std::string OpenRefusals::SourceOf(const asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_string();
  const asio::ip::address_v6 v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  // Clearing the low eight bytes gives 2001:db8:1:2:3:4:5:6 the key 2001:db8:1:2::/64.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::make_address_v6(bytes).to_string() + "/64";
}

OpenRefusals::Verdict OpenRefusals::Refused(const asio::ip::address& peer, Clock::time_point now) {
  const std::string source = SourceOf(peer);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = runs_.find(source);
  if (found == runs_.end()) {
    // Evicting before the insert keeps the table from growing past maxSources.
    if (runs_.size() >= policy_.maxSources) ForgetLeastRefused(now);
    found = runs_.emplace(source, Run{}).first;
  }
  Run& run = found->second;
  if (run.refusals > 0 && now - run.last >= policy_.forgetAfter) run.refusals = 0;
  run.last = now;
  run.refusals = std::min(run.refusals + 1, 1000u);
  Verdict verdict;
  if (run.refusals > policy_.freeRefusals) {
    // Doubling up to the bound, with the shift kept short of overflow.
    const unsigned doublings = std::min(run.refusals - policy_.freeRefusals - 1, 30u);
    // With the default policy the sixth refusal waits 250 ms (no doublings), the seventh 500 ms
    // and the eleventh 250 * 32 = 8000 ms, the bound.
    verdict.delay = std::min(policy_.firstDelay * (std::int64_t{1} << doublings),
                             std::chrono::milliseconds(policy_.maxDelay));
  }
  verdict.ownLine =
      run.ownLines < policy_.freeRefusals && linesThisInterval_ < policy_.linesPerInterval;
  if (verdict.ownLine) {
    ++run.ownLines;
    ++linesThisInterval_;
  } else {
    ++run.unlogged;
  }
  return verdict;
}

void OpenRefusals::ForgetLeastRefused(Clock::time_point now) {
  // A run that has ended counts as none, and of equals the oldest goes.
  auto weight = [&](const Run& run) {
    return std::make_pair(now - run.last >= policy_.forgetAfter ? 0u : run.refusals, run.last);
  };
  const auto least = std::min_element(
      runs_.begin(), runs_.end(),
      [&](const auto& a, const auto& b) { return weight(a.second) < weight(b.second); });
  // The evicted run's tally moves here so that the next summary still counts it.
  forgottenUnlogged_ += least->second.unlogged;
  runs_.erase(least);
}

OpenRefusals::Summaries OpenRefusals::EndInterval(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Summaries summaries;
  summaries.otherRefusals = forgottenUnlogged_;
  forgottenUnlogged_ = 0;
  linesThisInterval_ = 0;
  for (auto run = runs_.begin(); run != runs_.end();) {
    if (run->second.unlogged > 0) summaries.sources.push_back({run->first, run->second.unlogged});
    run->second.unlogged = 0;
    run->second.ownLines = 0;
    // Erased only after its tally was copied out; erase returns the next element, which keeps the
    // walk valid.
    run = now - run->second.last >= policy_.forgetAfter ? runs_.erase(run) : std::next(run);
  }
  auto& sources = summaries.sources;
  std::sort(sources.begin(), sources.end(),
            [](const Summary& a, const Summary& b) { return a.refusals > b.refusals; });
  for (std::size_t i = policy_.linesPerInterval; i < sources.size(); ++i) {
    summaries.otherRefusals += sources[i].refusals;
  }
  if (sources.size() > policy_.linesPerInterval) sources.resize(policy_.linesPerInterval);
  return summaries;
}

std::size_t OpenRefusals::TrackedSources() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_.size();
}

}  // namespace tarsel::server
