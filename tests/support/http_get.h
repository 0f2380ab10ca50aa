// HTTP/1.1 over loopback for tests of an HTTP port: one request a
// connection, the answer read until the server closes.
#ifndef TARSEL_TESTS_SUPPORT_HTTP_GET_H
#define TARSEL_TESTS_SUPPORT_HTTP_GET_H

#include <cstdint>
#include <string>

namespace tarsel::testing {

struct HttpAnswer {
  // 0 when no answer came within 10 s.
  int status = 0;
  std::string headers;
  std::string body;
};

// Sends `request` as it is (request line, headers and any body).
HttpAnswer HttpExchange(std::uint16_t port, const std::string& request);
HttpAnswer HttpGet(std::uint16_t port, const std::string& target);

}  // namespace tarsel::testing

#endif
