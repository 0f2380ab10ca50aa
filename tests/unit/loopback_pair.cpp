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
  return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  ::close(fd_);
}

int Listener::Accept() {
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int Listener::AcceptWaiting() {
  pollfd waiting = {fd_, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1 ? Accept() : -1;
}

LoopbackPair::LoopbackPair() {
  if (channel.ConnectHost("127.0.0.1", listener.port())) far = listener.Accept();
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
    const std::size_t want = std::min(sizeof chunk, count - bytes.size());
    const ssize_t n = ::recv(far, chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void LoopbackPair::FarClose(bool reset) {
  if (far < 0) return;
  if (reset) {
    const linger hard = {1, 0};
    ::setsockopt(far, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(far);
  far = -1;
}

}  // namespace tarsel::testing_support
