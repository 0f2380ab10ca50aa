/*
 * Gives tests real loopback sockets whose far end they drive themselves. A listener binds to port
 * 0, reads back the port the system chose, and hands out accepted descriptors that the caller must
 * close. LoopbackPair connects a channel to such a listener and accepts the other end on the same
 * thread, which works because the system completes a connection while it is still queued. Its
 * time-outs and bounded polling keep a failing test from hanging.
 */
#include "unit/loopback_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/send_all.h"

namespace tarsel::testing_support {

int ReceiveTimeoutMs(platform::SocketHandle socket) {
  timeval value{};
  socklen_t size = sizeof value;
  ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &value, &size);
  // The value starts zeroed, so a socket with no time-out gives 0; 15 seconds give 15000.
  return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

Listener::Listener(Family family) {
  // Large enough for either family, and zeroed, so the port stays 0 and bind picks a free one.
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == Family::kIpv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    size = sizeof in6;
  } else {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof in;
  }
  fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on the loopback address");
  }
  // The port sits at the same place in both families.
  port_ = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

bool Ipv6Loopback() {
  try {
    // The probe's own socket is closed again on return.
    Listener probe(Listener::Family::kIpv6);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

Listener::~Listener() {
  ::close(fd_);
}

int Listener::Accept() {
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int Listener::AcceptWaiting() {
  pollfd waiting = {fd_, POLLIN, 0};
  // A time-out of 0 only looks at the queue, so Accept is called just when it need not block.
  return ::poll(&waiting, 1, 0) == 1 ? Accept() : -1;
}

UnansweredListener::UnansweredListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 0) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Leaving early keeps full_ false, so ok() reports it; the destructor closes whatever was
    // opened.
    return;
  }
  port_ = ntohs(address.sin_port);
  // The queue holds one or two connections, depending on the system; the
  // first connect that does not complete shows it full.
  for (int i = 0; i < 16 && !full_; ++i) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below decides
    // how long to wait.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Stored before the connect, so that the destructor closes it on every path and the connection
    // keeps its place in the queue until then.
    queued_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      return;
    }
    pollfd connecting = {fd, POLLOUT, 0};
    // A completed connect makes the socket writable and poll returns 1, so the loop adds another;
    // 300 ms without an event gives 0 and marks the queue full.
    full_ = ::poll(&connecting, 1, 300) == 0;
  }
}

UnansweredListener::~UnansweredListener() {
  for (const int fd : queued_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

LoopbackPair::LoopbackPair() {
  // Accept runs only after a successful connect; otherwise it would block with nothing to take.
  // When the connect fails, far stays -1 and ok() is false.
  if (channel.ConnectHost("127.0.0.1", listener.port(), 5)) far = listener.Accept();
  // Keeps every blocking call of a test bounded, even one that fails; the
  // channel's own waits replace the values on its end.
  const timeval limit = {10, 0};
  for (const int fd : {far, near()}) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
}

LoopbackPair::~LoopbackPair() {
  FarClose();
}

bool LoopbackPair::FarSend(std::string_view bytes, std::size_t queued) {
  if (!testing::SendAll(far, bytes)) return false;
  // At most 500 rounds of 10 ms, about 5 seconds. With `queued` at 0 the first look is enough.
  for (int i = 0; i < 500; ++i) {
    int waiting = 0;
    if (::ioctl(near(), FIONREAD, &waiting) != 0) return false;
    if (static_cast<std::size_t>(waiting) >= queued) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string LoopbackPair::FarReceive(std::size_t count) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < count) {
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // call.
    const std::size_t want = std::min(sizeof chunk, count - bytes.size());
    const ssize_t n = ::recv(far, chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close, an error or the receive time-out ends the loop with what has come so far.
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void LoopbackPair::FarClose(bool reset) {
  if (far < 0) return;
  if (reset) {
    // Lingering for 0 seconds makes close send a reset instead of an orderly end.
    const linger hard = {1, 0};
    ::setsockopt(far, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(far);
  // Makes a second call do nothing, so the destructor can follow a test's own FarClose.
  far = -1;
}

}  // namespace tarsel::testing_support
