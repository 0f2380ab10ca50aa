// Checks a received frame, runs its handler and builds the response frame.
// Bytes in, bytes out: no sockets here.
#ifndef TARSEL_SERVER_ROUTER_H
#define TARSEL_SERVER_ROUTER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audit/audit_line.h"
#include "handlers/handler.h"

namespace tarsel::server {

struct Connection {
  // The token the open matched: retiring it ends the connection.
  ApplicationToken token;
  SessionState session;
  bool opened = false;
  // The application the open authenticated; empty before.
  std::string application;
};

struct Outcome {
  std::string response;
  std::int32_t opcode = 0;
  std::int32_t code = 0;
  // Malformed requests, refused opens and requests before the open end the
  // connection once the response is sent.
  bool close = false;
  // With an audit log attached, for a request that reached its handler:
  // what its line records beside the peer.
  std::optional<AuditEntry> audit;
};

class AuditLog;

class Router {
 public:
  explicit Router(std::shared_ptr<const ServerContext> context);

  // The set a request starts with; Replace swaps it whole for the requests
  // that start after, on any thread.
  std::shared_ptr<const ServerContext> Current() const;
  void Replace(std::shared_ptr<const ServerContext> context);

  Connection NewConnection() const;
  Outcome Handle(std::string_view frame, Connection& connection) const;
  // Before serving: every request that reaches a handler is audited by
  // `log`, which outlives the serving.
  void AttachAuditLog(AuditLog* log) { audit_ = log; }
  // Hands `outcome`'s audit entry to the log and the outcome to `answer`
  // once it may be sent: on the log's writer thread when it waited for the
  // line, else before Audit returns; refused when the line had to be
  // written and was not.
  void Audit(Outcome outcome, const std::string& peer, bool tls,
             std::function<void(Outcome)> answer) const;
  // The response for a failure found before a frame was whole (too large,
  // too short); the connection is then closed.
  std::string FailureResponse(int code, std::string_view reason) const;
  // What working on a whole `frame` and answering it may hold beside the
  // frame, judged from its opcode and size before it runs.
  std::uint64_t WorkingMemory(std::string_view frame) const;

 private:
  Outcome Run(std::string_view frame, Connection& connection, const ServerContext& context) const;

  // Read and written only through std::atomic_load and std::atomic_store.
  std::shared_ptr<const ServerContext> context_;
  HandlerRegistry registry_;
  AuditLog* audit_ = nullptr;
};

// Response frame: parameter 1 the code, parameter 2 the answer (and a NUL
// after it when asked), copied once, straight into the frame.
std::string BuildResponse(std::int32_t code, std::string_view answer, bool trailingNul = false);

}  // namespace tarsel::server

#endif
