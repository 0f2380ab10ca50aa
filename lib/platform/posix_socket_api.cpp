#include "platform/socket_api.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>

namespace tarsel::platform {
namespace {

// Stands in for the count that Windows keeps for WSAStartup and WSACleanup.
std::atomic<int> startCount{0};

int Descriptor(SocketHandle socket) {
  return static_cast<int>(socket);
}

// poll, with the time a signal interrupted it taken off the rest.
Failure PollFor(int fd, short events, int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd entry{fd, events, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int result = ::poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    if (result == 0) return Failure::kTimeout;
    if (result > 0) return (entry.revents & POLLNVAL) ? Failure::kSocketError : Failure::kNone;
    if (errno != EINTR) return Failure::kSocketError;
  }
}

Received ReceivedOf(ssize_t received) {
  if (received > 0) return {static_cast<int>(received), Failure::kNone};
  return {0, received == 0 ? Failure::kClosed : Failure::kReceive};
}

// What SetTimeoutOption set for sends; none (0) waits as long as need be.
int SendTimeoutMs(int fd) {
  timeval value{};
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, &size) != 0) return 0;
  const long long milliseconds = value.tv_sec * 1000LL + value.tv_usec / 1000;
  return milliseconds > 0 && milliseconds < std::numeric_limits<int>::max()
             ? static_cast<int>(milliseconds)
             : std::numeric_limits<int>::max();
}

}  // namespace

void StartSocketLibrary() {
  ++startCount;
}
void ReleaseSocketLibrary() {
  --startCount;
}
int SocketLibraryStartCount() {
  return startCount.load();
}

SocketHandle OpenStreamSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

bool Connect(SocketHandle socket, const SocketAddress& address, int milliseconds) {
  // Non-blocking for the connect only: a peer that never answers the SYN
  // would otherwise hold a blocking connect for the kernel's two minutes.
  const int fd = Descriptor(socket);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool connected =
      ::connect(fd, AsSocketAddress(address), static_cast<socklen_t>(address.length)) == 0;
  // An interrupted connect goes on in the background like one in progress.
  if (!connected && (errno == EINPROGRESS || errno == EINTR) &&
      PollFor(fd, POLLOUT, milliseconds) == Failure::kNone) {
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0 && connected;
}

Failure SendAll(SocketHandle socket, const char* data, int length) {
  const int fd = Descriptor(socket);
  while (length != 0) {
    const ssize_t sent = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data += sent;
      length -= static_cast<int>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure::kSend;
    // No room: wait for it one send time-out from now, so that a stalled
    // peer fails the send one time-out after the last byte it took. A
    // blocking send counts from the start of a call that may have taken
    // bytes since, and the next call waits a whole time-out again.
    if (PollFor(fd, POLLOUT, SendTimeoutMs(fd)) != Failure::kNone) return Failure::kSend;
  }
  return Failure::kNone;
}

Received ReceiveSome(SocketHandle socket, char* buffer, int length) {
  for (;;) {
    const ssize_t received = ::recv(Descriptor(socket), buffer, static_cast<size_t>(length), 0);
    if (received >= 0 || errno != EINTR) return ReceivedOf(received);
  }
}

Received ReceiveReady(SocketHandle socket, char* buffer, int length) {
  for (;;) {
    const ssize_t received =
        ::recv(Descriptor(socket), buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (received >= 0 || errno != EINTR) return ReceivedOf(received);
  }
}

Failure WaitReady(SocketHandle socket, Direction direction, int seconds) {
  return WaitReadyWithin(socket, direction, seconds > 0 ? seconds * 1000 : 0);
}

Failure WaitReadyWithin(SocketHandle socket, Direction direction, int milliseconds) {
  const short events = direction == Direction::kRead ? POLLIN : POLLOUT;
  return PollFor(Descriptor(socket), events, milliseconds > 0 ? milliseconds : 0);
}

void SetTimeoutOption(SocketHandle socket, Direction direction, int milliseconds) {
  timeval value{};
  value.tv_sec = milliseconds / 1000;
  value.tv_usec = (milliseconds % 1000) * 1000;
  const int option = direction == Direction::kRead ? SO_RCVTIMEO : SO_SNDTIMEO;
  ::setsockopt(Descriptor(socket), SOL_SOCKET, option, &value, sizeof value);
}

void ShutdownBoth(SocketHandle socket) {
  ::shutdown(Descriptor(socket), SHUT_RDWR);
}
void CloseSocket(SocketHandle socket) {
  ::close(Descriptor(socket));
}

}  // namespace tarsel::platform
