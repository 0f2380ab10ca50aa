// The listener: accepts connections up to the limit, runs the sessions on
// one event loop and their cryptographic work on a pool of workers, and
// stops cleanly on SIGINT and SIGTERM.
#ifndef TARSEL_SERVER_NET_SERVER_H
#define TARSEL_SERVER_NET_SERVER_H

#include <asio.hpp>
#include <memory>
#include <unordered_map>

#include "net/session.h"
#include "router.h"
#include "settings.h"

namespace tarsel::server {

class Server : public SessionOwner {
 public:
  Server(const Settings& settings, const Router& router);

  // Binds, prints "listening on HOST:PORT" to standard output and serves
  // until a signal. False with `reason` when it cannot bind.
  bool Run(std::string* reason);

  void SessionEnded(Session* session) override;
  bool Stopping() const override { return stopping_; }

 private:
  void Accept();
  void Stop();

  const Settings& settings_;
  const Router& router_;
  Limits limits_;
  asio::io_context io_;
  asio::thread_pool workers_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptRetry_;
  bool acceptFailing_ = false;
  asio::signal_set signals_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  bool stopping_ = false;
};

}  // namespace tarsel::server

#endif
