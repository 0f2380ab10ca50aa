#include "handshake_flood.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "bench_support.h"

namespace tarsel::bench {
namespace {

// A connection with the hello sent, or -1 when the server cannot be reached.
int SendHello(std::uint16_t port, const std::string& hello) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !SendWhole(fd, hello.data(), hello.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HandshakeFlood::HandshakeFlood(std::uint16_t port, std::string hello, int inFlight)
    : port_(port), hello_(std::move(hello)), inFlight_(inFlight) {
  if (hello_.empty() || inFlight_ < 1) throw std::runtime_error("no hello to flood with");
  thread_ = std::thread([this] { Run(); });
}

HandshakeFlood::~HandshakeFlood() {
  stop_ = true;
  thread_.join();
}

void HandshakeFlood::Run() {
  std::vector<pollfd> waiting(static_cast<std::size_t>(inFlight_), pollfd{-1, POLLIN, 0});
  char sink[16384];
  while (!stop_) {
    for (pollfd& slot : waiting) {
      if (slot.fd < 0) slot.fd = SendHello(port_, hello_);
    }
    // A short wait, so that a stop is seen soon.
    if (::poll(waiting.data(), waiting.size(), 10) <= 0) continue;
    for (pollfd& slot : waiting) {
      if (slot.fd < 0 || (slot.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      if (::recv(slot.fd, sink, sizeof sink, 0) > 0)
        answered_.fetch_add(1, std::memory_order_relaxed);
      ::close(slot.fd);
      slot.fd = -1;
      slot.revents = 0;
    }
  }
  for (const pollfd& slot : waiting) {
    if (slot.fd >= 0) ::close(slot.fd);
  }
}

}  // namespace tarsel::bench
