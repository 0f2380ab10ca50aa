// Refused opens by where they come from: how long each refusal's answer is
// held, which refusals get a log line of their own and which are counted
// into a summary, in memory bounded whatever the number of addresses.
// Called from any loop's thread.
#ifndef TARSEL_SERVER_NET_OPEN_REFUSALS_H
#define TARSEL_SERVER_NET_OPEN_REFUSALS_H

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarsel::server {

class OpenRefusals {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    // Refusals of a run from one source that are answered at once.
    unsigned freeRefusals = 5;
    // The next waits this long, each further one twice the one before.
    std::chrono::milliseconds firstDelay{250};
    std::chrono::milliseconds maxDelay{8000};
    // A source quiet this long starts a new run.
    std::chrono::seconds forgetAfter{900};
    std::size_t maxSources = 4096;
    // Lines of their own per interval: freeRefusals per source, and this
    // many in all.
    unsigned linesPerInterval = 100;
  };

  struct Verdict {
    std::chrono::milliseconds delay{0};
    // False: counted into the interval's summary instead.
    bool ownLine = false;
  };

  struct Summary {
    std::string source;
    std::uint64_t refusals = 0;
  };
  // The refusals of an interval that had no line of their own.
  struct Summaries {
    // At most linesPerInterval sources, most refusals first.
    std::vector<Summary> sources;
    // Those of the sources beyond them or no longer tracked.
    std::uint64_t otherRefusals = 0;
  };

  explicit OpenRefusals(const Policy& policy) : policy_(policy) {}

  Verdict Refused(const asio::ip::address& peer, Clock::time_point now);
  // Ends the interval: what it did not log line by line, and the sources
  // quiet long enough forgotten.
  Summaries EndInterval(Clock::time_point now);
  std::size_t TrackedSources() const;

  // An IPv4 address as it is (also when mapped into IPv6), an IPv6 one by
  // its /64: one host is given a whole /64 and could cycle through it.
  static std::string SourceOf(const asio::ip::address& peer);

 private:
  struct Run {
    unsigned refusals = 0;
    Clock::time_point last;
    unsigned ownLines = 0;
    std::uint64_t unlogged = 0;
  };

  // Under mutex_: makes room for one more source. The sources refused most
  // are kept, so that a flood from many addresses cannot clear their runs.
  void ForgetLeastRefused(Clock::time_point now);

  const Policy policy_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Run> runs_;
  unsigned linesThisInterval_ = 0;
  std::uint64_t forgottenUnlogged_ = 0;
};

}  // namespace tarsel::server

#endif
