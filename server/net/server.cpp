#include "net/server.h"

#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "request_log.h"

namespace tarsel::server {
namespace {

unsigned WorkerCount(unsigned configured) {
  if (configured != 0) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : cores;
}

}  // namespace

Server::Server(const Settings& settings, const Router& router)
    : settings_(settings),
      router_(router),
      limits_{settings.maxFrame, std::chrono::seconds(settings.idleTimeoutSeconds),
              std::chrono::seconds(settings.frameTimeoutSeconds)},
      workers_(WorkerCount(settings.workers)),
      acceptor_(io_),
      acceptRetry_(io_),
      signals_(io_, SIGINT, SIGTERM) {}

bool Server::Run(std::string* reason) {
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(settings_.listen, &host, &port)) {
    *reason = "bad listen address " + settings_.listen;
    return false;
  }
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) {
    *reason = "bad listen host " + host + ": " + error.message();
    return false;
  }
  const asio::ip::tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    *reason = "cannot listen on " + settings_.listen + ": " + error.message();
    return false;
  }
  const asio::ip::tcp::endpoint bound = acceptor_.local_endpoint(error);
  std::printf("listening on %s:%u\n", bound.address().to_string().c_str(),
              static_cast<unsigned>(bound.port()));
  std::fflush(stdout);
  LogEvent("serving " + settings_.dataDir + " on " + bound.address().to_string() + ":" +
           std::to_string(bound.port()));

  signals_.async_wait([this](const asio::error_code& failed, int) {
    if (!failed) Stop();
  });
  Accept();
  io_.run();
  workers_.join();
  LogEvent("stopped");
  return true;
}

void Server::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (stopping_) return;
    if (error) {
      // Out of descriptors the same connection fails again at once: wait a
      // little instead of spinning, and say so once per run of failures.
      if (!acceptFailing_) LogEvent("accept failed: " + error.message() + "; retrying");
      acceptFailing_ = true;
      acceptRetry_.expires_after(std::chrono::milliseconds(100));
      acceptRetry_.async_wait([this](const asio::error_code& cancelled) {
        if (!cancelled && !stopping_) Accept();
      });
      return;
    }
    if (acceptFailing_) LogEvent("accepting again");
    acceptFailing_ = false;
    if (sessions_.size() >= settings_.maxConnections) {
      asio::error_code ignored;
      socket.close(ignored);
      LogEvent("connection refused: " + std::to_string(sessions_.size()) +
               " connections already open");
    } else {
      auto session =
          std::make_shared<Session>(std::move(socket), router_, workers_, limits_, *this);
      sessions_.emplace(session.get(), session);
      session->Start();
    }
    Accept();
  });
}

// Stops accepting; idle sessions end at once, busy ones after their answer.
void Server::Stop() {
  stopping_ = true;
  LogEvent("stopping: finishing the requests in flight");
  asio::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  signals_.cancel(ignored);
  std::vector<std::shared_ptr<Session>> open;
  for (auto& [raw, weak] : sessions_) {
    if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  for (auto& session : open) session->StopWhenIdle();
}

void Server::SessionEnded(Session* session) {
  sessions_.erase(session);
}

}  // namespace tarsel::server
