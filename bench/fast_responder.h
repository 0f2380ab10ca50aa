// The peer of the client benchmarks: answers every whole request frame with
// one fixed response, doing nothing else, so that the library and the bare
// floor it is compared with meet the same, cheap, peer.
#ifndef TARSEL_BENCH_FAST_RESPONDER_H
#define TARSEL_BENCH_FAST_RESPONDER_H

#include <cstdint>
#include <memory>
#include <string>

namespace tarsel::bench {

class FastResponder {
 public:
  // Listens on 127.0.0.1 at a free port; each accepted connection gets a
  // thread of its own, or with `loops` it joins one of that many threads
  // that each wait on their connections with epoll, as an event-loop server
  // does. The first frame of a connection (the open) is answered with
  // `openResponse` when one is given.
  explicit FastResponder(std::shared_ptr<const std::string> response,
                         std::shared_ptr<const std::string> openResponse = nullptr,
                         unsigned loops = 0);
  ~FastResponder();
  FastResponder(const FastResponder&) = delete;
  FastResponder& operator=(const FastResponder&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const;
  // CPU time spent by every thread that serves so far, in seconds; set
  // beside the wall time it shows how idle the responder was.
  double BusySeconds() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace tarsel::bench

#endif
