// Checks a received frame, runs its handler and builds the response frame.
// Bytes in, bytes out: no sockets here.
#ifndef TARSEL_SERVER_ROUTER_H
#define TARSEL_SERVER_ROUTER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "handlers/handler.h"

namespace tarsel::server {

struct Connection {
  SessionState session;
  bool opened = false;
};

struct Outcome {
  std::string response;
  std::int32_t opcode = 0;
  std::int32_t code = 0;
  // Malformed requests, refused opens and requests before the open end the
  // connection once the response is sent.
  bool close = false;
};

class Router {
 public:
  Router(const ServerContext& context, std::string token);

  Connection NewConnection() const;
  Outcome Handle(std::string_view frame, Connection& connection) const;
  // The response for a failure found before a frame was whole (too large,
  // too short); the connection is then closed.
  std::string FailureResponse(int code, std::string_view reason) const;

 private:
  bool TokenMatches(std::string_view offered) const;
  Outcome Run(std::string_view frame, Connection& connection) const;

  const ServerContext& context_;
  std::string token_;
  HandlerRegistry registry_;
};

// Response frame: parameter 1 the code, parameter 2 the answer.
std::string BuildResponse(std::int32_t code, std::string_view answer);

}  // namespace tarsel::server

#endif
