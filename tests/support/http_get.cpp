#include "support/http_get.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/send_all.h"

namespace tarsel::testing {
namespace {

constexpr std::chrono::seconds kAnswerTime{10};

}  // namespace

HttpAnswer HttpExchange(std::uint16_t port, const std::string& request) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      SendAll(fd, request)) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    char piece[4096];
    // The end of the reply is the server's close, not a Content-Length, so a connection kept open
    // holds the call for the full 10 s; HttpGet therefore asks for "Connection: close".
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
      if (got <= 0) break;
      received.append(piece, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  const std::size_t end = received.find("\r\n\r\n");
  if (received.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return answer;
  // For "HTTP/1.1 200 OK" atoi starts after the first space and stops at the next, giving 200.
  answer.status = std::atoi(received.c_str() + received.find(' ') + 1);
  answer.headers = received.substr(0, end);
  answer.body = received.substr(end + 4);
  return answer;
}

HttpAnswer HttpGet(std::uint16_t port, const std::string& target) {
  return HttpExchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace tarsel::testing
