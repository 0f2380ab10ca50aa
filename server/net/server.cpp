#include "net/server.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "data_directory.h"
#include "request_log.h"
#include "service_notify.h"

namespace tarsel::server {
namespace {

unsigned WorkerCount(unsigned configured) {
  if (configured != 0) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : cores;
}

// Frames in flight may take a quarter of the machine's memory unless told.
std::uint64_t FrameMemory(std::uint64_t configured) {
  if (configured != 0) return configured;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 1ull << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
}

// A numeric address as it is, or the first address a name resolves to.
asio::ip::tcp::endpoint ListenEndpoint(asio::io_context& loop, const std::string& host,
                                       std::uint16_t port, asio::error_code& error) {
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (!error) return {address, port};
  asio::ip::tcp::resolver resolver(loop);
  const auto found = resolver.resolve(host, std::to_string(port), error);
  if (!error && found.empty()) error = asio::error::host_not_found;
  return error ? asio::ip::tcp::endpoint() : found.begin()->endpoint();
}

// "[::1]:9000" for IPv6, so that the port cannot be read as part of it.
std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string host = endpoint.address().is_v6() ? "[" + address + "]" : address;
  return host + ":" + std::to_string(endpoint.port());
}

std::vector<std::unique_ptr<asio::io_context>> MakeLoops(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // One thread runs each loop: asio takes its single-thread paths.
  for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  return loops;
}

}  // namespace

Server::Server(const Settings& settings, Router& router)
    : settings_(settings),
      router_(router),
      limits_{settings.maxFrame, std::chrono::seconds(settings.idleTimeoutSeconds),
              std::chrono::seconds(settings.frameTimeoutSeconds),
              std::chrono::seconds(settings.openTimeoutSeconds)},
      frameBudget_(FrameMemory(settings.maxFrameMemory)),
      loops_(MakeLoops(WorkerCount(settings.workers))),
      workers_(loops_.size()),
      acceptor_(*loops_[0]),
      acceptRetry_(*loops_[0]),
      signals_(*loops_[0], SIGINT, SIGTERM, SIGHUP) {}

bool Server::Run(std::string* reason) {
  // Each loop's reactor takes its descriptors now: later they may have run
  // out, and the first accept onto that loop would throw.
  try {
    for (auto& loop : loops_) asio::steady_timer warm(*loop);
  } catch (const std::system_error& failed) {
    *reason = std::string("cannot start the event loops: ") + failed.what();
    return false;
  }
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(settings_.listen, &host, &port)) {
    *reason = "bad listen address " + settings_.listen;
    return false;
  }
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint = ListenEndpoint(*loops_[0], host, port, error);
  if (error) {
    *reason = "bad listen host " + host + ": " + error.message();
    return false;
  }
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    *reason = "cannot listen on " + settings_.listen + ": " + error.message();
    return false;
  }
  const std::string bound = EndpointText(acceptor_.local_endpoint(error));
  std::printf("listening on %s\n", bound.c_str());
  std::fflush(stdout);
  const std::string serving = "serving " + settings_.dataDir + " on " + bound;
  LogEvent(serving);
  NotifyReady(serving);

  WaitForSignal();
  // The guards keep idle loops running until the stop.
  for (auto& loop : loops_) loopGuards_.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
  }
  Accept();
  loops_[0]->run();
  for (auto& thread : threads) thread.join();
  workers_.join();
  LogEvent("stopped");
  return true;
}

void Server::Accept() {
  asio::io_context& loop = *loops_[nextLoop_];
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  acceptor_.async_accept(loop, [this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (Stopping()) return;
    if (error) {
      // Out of descriptors the same connection fails again at once: wait a
      // little instead of spinning, and say so once per run of failures.
      if (!acceptFailing_) {
        LogEvent("accept failed: " + error.message() + "; retrying", LogLevel::kWarn);
      }
      acceptFailing_ = true;
      acceptRetry_.expires_after(std::chrono::milliseconds(100));
      acceptRetry_.async_wait([this](const asio::error_code& cancelled) {
        if (!cancelled && !Stopping()) Accept();
      });
      return;
    }
    if (acceptFailing_) LogEvent("accepting again");
    acceptFailing_ = false;
    std::unique_lock<std::mutex> lock(sessionsMutex_);
    const std::size_t open = sessions_.size();
    const std::size_t unopenedShare = std::max(1u, settings_.maxConnections / 2);
    std::shared_ptr<Session> givesWay;
    if (open >= settings_.maxConnections || unopened_.size() >= unopenedShare) {
      if (unopened_.empty()) {
        lock.unlock();
        asio::error_code ignored;
        socket.close(ignored);
        LogEvent("connection refused: " + std::to_string(open) + " connections already open");
        Accept();
        return;
      }
      Entry& oldest = sessions_.at(unopened_.front());
      givesWay = oldest.session.lock();
      LeaveUnopened(oldest);
    }
    auto session = std::make_shared<Session>(std::move(socket), router_, workers_, limits_,
                                             frameBudget_, *this);
    unopened_.push_back(session.get());
    sessions_.emplace(session.get(), Entry{session, true, std::prev(unopened_.end())});
    lock.unlock();
    if (givesWay) givesWay->GiveWayUnopened();
    session->Start();
    Accept();
  });
}

void Server::WaitForSignal() {
  signals_.async_wait([this](const asio::error_code& failed, int signal) {
    if (failed) return;
    if (signal != SIGHUP) return Stop();
    Reload();
    WaitForSignal();
  });
}

// On the first loop's thread, not in the signal handler; requests already
// started finish with the set they took.
void Server::Reload() {
  NotifyReloading();
  std::string reason;
  std::shared_ptr<const ServerContext> next = ReloadDataDirectory(*router_.Current(), &reason);
  const std::string outcome =
      next ? "reloaded " + settings_.dataDir + ": trusted/, crl/ and app-token"
           : "reload failed: " + reason + "; keeping the old set";
  if (next) router_.Replace(std::move(next));
  LogEvent(outcome, next ? LogLevel::kInfo : LogLevel::kWarn);
  // A failed reload leaves the old set serving: ready all the same.
  NotifyReady(outcome);
}

// Stops accepting; idle sessions end at once, busy ones after their answer.
void Server::Stop() {
  stopping_ = true;
  NotifyStopping();
  LogEvent("stopping: finishing the requests in flight");
  asio::error_code ignored;
  acceptor_.close(ignored);
  acceptRetry_.cancel();
  signals_.cancel(ignored);
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto& [raw, entry] : sessions_) {
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->StopWhenIdle();
  // Each loop ends once its last session has closed.
  loopGuards_.clear();
}

void Server::LeaveUnopened(Entry& entry) {
  if (!entry.unopened) return;
  unopened_.erase(entry.waiting);
  entry.unopened = false;
}

void Server::SessionOpened(Session* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  const auto found = sessions_.find(session);
  if (found != sessions_.end()) LeaveUnopened(found->second);
}

void Server::SessionEnded(Session* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  LeaveUnopened(found->second);
  sessions_.erase(found);
}

}  // namespace tarsel::server
