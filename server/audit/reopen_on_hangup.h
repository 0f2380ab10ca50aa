// Reopens the audit log on each SIGHUP, from a thread of its own: the
// server's reload hears the same signal, and neither waits on the other.
#ifndef TARSEL_SERVER_AUDIT_REOPEN_ON_HANGUP_H
#define TARSEL_SERVER_AUDIT_REOPEN_ON_HANGUP_H

#include <asio.hpp>
#include <thread>

#include "audit/audit_log.h"

namespace tarsel::server {

class ReopenOnHangup {
 public:
  explicit ReopenOnHangup(AuditLog& log);
  ~ReopenOnHangup();
  ReopenOnHangup(const ReopenOnHangup&) = delete;
  ReopenOnHangup& operator=(const ReopenOnHangup&) = delete;

 private:
  void Wait();

  AuditLog& log_;
  asio::io_context loop_;
  asio::signal_set hangups_;
  std::thread thread_;
};

}  // namespace tarsel::server

#endif
