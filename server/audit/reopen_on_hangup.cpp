/*
 * Keeps one signal wait pending on a private loop, each signal's handler setting up the next.
 */
#include "audit/reopen_on_hangup.h"

#include <csignal>

namespace tarsel::server {

ReopenOnHangup::ReopenOnHangup(AuditLog& log) : log_(log), hangups_(loop_, SIGHUP) {
  // Comes before the thread starts, since run() returns at once on a loop without work.
  Wait();
  thread_ = std::thread([this] { loop_.run(); });
}

ReopenOnHangup::~ReopenOnHangup() {
  loop_.stop();
  thread_.join();
}

void ReopenOnHangup::Wait() {
  hangups_.async_wait([this](const asio::error_code& error, int) {
    if (error) return;
    log_.Reopen();
    Wait();
  });
}

}  // namespace tarsel::server
