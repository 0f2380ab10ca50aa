// One time limit for a whole TLS handshake, on either system's TLS.
#ifndef TARSEL_PLATFORM_HANDSHAKE_DEADLINE_H
#define TARSEL_PLATFORM_HANDSHAKE_DEADLINE_H

#include <chrono>

#include "platform/socket_api.h"

namespace tarsel::platform {

// Each wait for the server gets what is left of the limit, so a server that
// sends its flights a byte at a time cannot stretch the open wait by wait.
class HandshakeDeadline {
 public:
  explicit HandshakeDeadline(int seconds) : end_(Clock::now() + std::chrono::seconds(seconds)) {}

  // kNone readable, kTimeout once the deadline has passed, kSocketError.
  Failure WaitReadable(SocketHandle socket) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) return Failure::kTimeout;
    return WaitReadyWithin(socket, Direction::kRead, static_cast<int>(left));
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

}  // namespace tarsel::platform

#endif
