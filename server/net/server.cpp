/*
 * Runs the service: binds listeners, spreads accepted connections over several event loops with
 * one thread each, and stays until a signal stops it. Listeners, signals and the periodic timers
 * belong to the first loop, which runs on the thread that called Run, so their handlers do not
 * overlap one another. Sessions get their sockets on any of the loops and report back when they
 * open or end, so the session table sits behind sessionsMutex_. Stop ends the accepting, lets
 * sessions finish and drops the loops' guards, after which Run joins its threads and returns.
 */
#include "net/server.h"

#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "data_directory.h"
#include "expiry_warning.h"
#include "net/map_limit.h"
#include "request_log.h"
#include "service_notify.h"

namespace tarsel::server {
namespace {

unsigned WorkerCount(unsigned configured) {
  if (configured != 0) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : cores;
}

// A quarter of the loops unless told: under a flood of handshakes the
// other cores stay with the loops.
unsigned HandshakeWorkerCount(unsigned configured, std::size_t loops) {
  if (configured != 0) return configured;
  // Eight loops give 2 workers; fewer than four would divide to 0, hence the floor of 1.
  return std::max(1u, static_cast<unsigned>(loops / 4));
}

// Frames in flight may take a quarter of the machine's memory unless told.
std::uint64_t FrameMemory(std::uint64_t configured) {
  if (configured != 0) return configured;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 1ull << 30;
  // Both factors are widened to 64 bits before they are multiplied. 16 GiB of memory gives a
  // budget of 4 GiB.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
}

// A numeric address as it is, or the first address a name resolves to.
asio::ip::tcp::endpoint ListenEndpoint(const asio::any_io_executor& executor,
                                       const std::string& host, std::uint16_t port,
                                       asio::error_code& error) {
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (!error) return {address, port};
  asio::ip::tcp::resolver resolver(executor);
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

// Long enough for a token under load, short enough for a load balancer's
// check; a result serves the checks of the next second.
constexpr std::chrono::seconds kHealthTimeBound{2};
constexpr std::chrono::seconds kHealthKeptFor{1};

// Refused opens beyond the lines of their own are summed up this often.
constexpr std::chrono::seconds kRefusalSummaryInterval{60};

std::vector<std::unique_ptr<asio::io_context>> MakeLoops(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // One thread runs each loop: asio takes its single-thread paths.
  for (unsigned i = 0; i < count; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  return loops;
}

}  // namespace

// Opens, binds and listens in one chain where the first failure skips the rest. *cause gets the
// result of that chain only: a bad address or host returns earlier and leaves it untouched.
Status BindListener(asio::ip::tcp::acceptor& acceptor, const std::string& listen, bool tls,
                    asio::error_code* cause) {
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(listen, &host, &port)) return Fail("bad listen address " + listen);
  asio::error_code error;
  const asio::ip::tcp::endpoint endpoint =
      ListenEndpoint(acceptor.get_executor(), host, port, error);
  if (error) return Fail("bad listen host " + host + ": " + error.message());
  acceptor.open(endpoint.protocol(), error);
  // Has to precede bind: it lets a restarted server take the port while old connections linger in
  // TIME_WAIT.
  if (!error) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (cause != nullptr) *cause = error;
  if (error) {
    return Fail("cannot listen on " + std::string(tls ? "tls://" : "") + listen + ": " +
                error.message());
  }
  return Ok();
}

// Members are initialised in the order the class declares them, so loops_ has to be declared ahead
// of workers_, handshakes_, signals_ and the timers, whose arguments read it.
Server::Server(const Settings& settings, Router& router, std::shared_ptr<TlsContext> tls,
               std::string keyPassPhrase)
    : settings_(settings),
      router_(router),
      keyPassPhrase_(std::move(keyPassPhrase)),
      limits_{settings.maxFrame,
              std::chrono::seconds(settings.idleTimeoutSeconds),
              std::chrono::seconds(settings.frameTimeoutSeconds),
              std::chrono::seconds(settings.openTimeoutSeconds),
              settings.minRate,
              std::chrono::seconds(settings.minRateWindowSeconds)},
      frameBudget_(FrameMemory(settings.maxFrameMemory)),
      maxConnections_(ConnectionsWithinMapLimit(settings.maxConnections)),
      loops_(MakeLoops(WorkerCount(settings.workers))),
      workers_(loops_.size()),
      handshakes_(HandshakeWorkerCount(settings.handshakeWorkers, loops_.size())),
      tlsContext_(std::move(tls)),
      signals_(*loops_[0], SIGINT, SIGTERM, SIGHUP),
      refusals_(OpenRefusals::Policy{}),
      refusalSummaries_(*loops_[0]),
      expiryCheck_(*loops_[0]) {
  // The constructor of signal_set takes three signals at most, so the fourth is added here.
  signals_.add(SIGUSR1);
}

// Listeners are bound before the service manager is told the server is ready and before the other
// loops get their threads, so a failure up to there returns with no loop thread to join. From then
// on the call blocks until the stop.
Status Server::Run() {
  // Each loop's reactor takes its descriptors now: later they may have run
  // out, and the first accept onto that loop would throw.
  try {
    for (auto& loop : loops_) asio::steady_timer warm(*loop);
  } catch (const std::system_error& failed) {
    return Fail(std::string("cannot start the event loops: ") + failed.what());
  }
  if (maxConnections_ < settings_.maxConnections) {
    LogEvent("max-connections " + std::to_string(settings_.maxConnections) + " lowered to " +
                 std::to_string(maxConnections_) + ": vm.max_map_count holds no more frames",
             LogLevel::kWarn);
  }
  const std::string plain = PlainListen(settings_);
  std::string serving = "serving " + settings_.dataDir + " on";
  if (!plain.empty()) {
    if (Status bound = Listen(plain, false, &serving); !bound.ok()) return bound;
  }
  for (const std::string& listen : settings_.tlsListen) {
    if (Status bound = Listen(listen, true, &serving); !bound.ok()) return bound;
  }
  if (!settings_.metricsListen.empty()) {
    if (Status started = StartMetrics(&serving); !started.ok()) return started;
  }
  NotifyReady(serving);

  WaitForSignal();
  SummarizeRefusalsLater();
  WarnOfExpiringCertificates(*router_.Current(), std::time(nullptr));
  WarnOfExpiryDaily();
  // The guards keep idle loops running until the stop.
  for (auto& loop : loops_) loopGuards_.push_back(asio::make_work_guard(*loop));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) {
    threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
  }
  for (auto& listener : listeners_) Accept(*listener);
  // Returns once Stop has dropped the guards and this loop has no work left; the other loops may
  // still be finishing sessions, hence the joins. The pools follow, as the sessions on those loops
  // are built to use them.
  loops_[0]->run();
  for (auto& thread : threads) thread.join();
  workers_.join();
  handshakes_.join();
  metrics_.reset();
  // After the last session, so that refusals answered during the stop count.
  LogRefusalSummaries();
  LogEvent("stopped");
  return Ok();
}

// Binds one listener and logs its line; `serving` gathers what the
// service manager is told.
Status Server::Listen(const std::string& listen, bool tls, std::string* serving) {
  // Bound to the first loop whatever loop the accepted sockets go to, so that one thread runs the
  // accept handlers and moves nextLoop_.
  auto listener = std::make_unique<Listener>(*loops_[0], tls);
  asio::ip::tcp::acceptor& acceptor = listener->acceptor;
  if (Status bound = BindListener(acceptor, listen, tls); !bound.ok()) return bound;
  asio::error_code error;
  const asio::ip::tcp::endpoint local = acceptor.local_endpoint(error);
  const std::string bound = (tls ? "tls://" : "") + EndpointText(local);
  LogListening("listening on " + bound);
  LogEvent("serving " + settings_.dataDir + " on " + bound);
  *serving += " " + bound;
  if (!tls && !local.address().is_loopback()) {
    LogEvent("plain TCP on " + bound +
                 " is not loopback: the application token and every text and file sent travel "
                 "in clear; --tls-listen serves TLS",
             LogLevel::kWarn);
  }
  listeners_.push_back(std::move(listener));
  return Ok();
}

Status Server::StartMetrics(std::string* serving) {
  StartCounting();
  // Set before the listener starts, because its health callback dereferences health_ and can be
  // called as soon as a check arrives.
  health_ = std::make_unique<HealthCheck>([this] { return ProbeSigning(*router_.Current()); },
                                          kHealthTimeBound, kHealthKeptFor);
  CryptoResult<std::unique_ptr<MetricsListener>> started = MetricsListener::Start(
      settings_.metricsListen,
      {[this] { return MetricsText(MetricGauges()); }, [this] { return health_->Check(); }});
  if (!started.ok()) return PassOn(std::move(started));
  metrics_ = std::move(started.value);
  const std::string bound = "http://" + metrics_->bound();
  LogListening("metrics on " + bound);
  *serving += " metrics " + bound;
  return Ok();
}

Gauges Server::MetricGauges() {
  Gauges gauges;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    gauges.connections = sessions_.size();
    gauges.unopenedConnections = unopened_.size();
  }
  gauges.frameMemoryBytes = frameBudget_.InUse();
  gauges.frameMemoryLimitBytes = frameBudget_.Limit();
  gauges.certificates = ServingCertificates(*router_.Current());
  gauges.now = std::time(nullptr);
  return gauges;
}

// Keeps one accept pending per listener; each way out of the handler, save a stop, arranges the
// next. The loop is picked in turn before the connection exists, and the listeners share the turn:
// with three loops, a call that takes loop 2 is followed by one that takes loop 0.
void Server::Accept(Listener& listener) {
  asio::io_context& loop = *loops_[nextLoop_];
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  listener.acceptor.async_accept(
      loop, [this, &listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
        // Stop closes the acceptor, which completes the pending accept with an error; leaving here
        // keeps that from being logged and retried.
        if (Stopping()) return;
        if (error) {
          // Out of descriptors the same connection fails again at once: wait a
          // little instead of spinning, and say so once per run of failures.
          if (!listener.failing) {
            LogEvent("accept failed: " + error.message() + "; retrying", LogLevel::kWarn);
          }
          listener.failing = true;
          listener.retry.expires_after(std::chrono::milliseconds(100));
          listener.retry.async_wait([this, &listener](const asio::error_code& cancelled) {
            if (!cancelled && !Stopping()) Accept(listener);
          });
          return;
        }
        if (listener.failing) LogEvent("accepting again");
        listener.failing = false;
        std::unique_lock<std::mutex> lock(sessionsMutex_);
        const std::size_t open = sessions_.size();
        // Half the limit, rounded down and at least 1, may be connections not yet opened: 500 of
        // 1000. The floor matters for a limit of 1, where a share of 0 would refuse even the first
        // connection.
        const std::size_t unopenedShare = std::max(1u, maxConnections_ / 2);
        std::shared_ptr<Session> givesWay;
        if (open >= maxConnections_ || unopened_.size() >= unopenedShare) {
          // The share is at least 1, so an empty list means the whole limit is taken by opened
          // sessions: none can give way and the newcomer is closed.
          if (unopened_.empty()) {
            lock.unlock();
            asio::error_code ignored;
            socket.close(ignored);
            LogEvent("connection refused: " + std::to_string(open) + " connections already open");
            Accept(listener);
            return;
          }
          // New sessions join at the back, so the front has waited longest. It leaves the list now
          // but stays in sessions_ until it ends, so the table can pass maxConnections_ for a
          // moment.
          Entry& oldest = sessions_.at(unopened_.front());
          givesWay = oldest.session.lock();
          LeaveUnopened(oldest);
        }
        SessionStream stream =
            listener.tls ? TlsStream(std::move(socket)) : SessionStream(std::move(socket));
        auto session = std::make_shared<Session>(std::move(stream), router_, workers_, limits_,
                                                 frameBudget_, *this);
        // The list comes first because the entry stores an iterator to this place, by which
        // LeaveUnopened later removes it. The entry holds the session weakly, so the table does
        // not keep it alive.
        unopened_.push_back(session.get());
        sessions_.emplace(session.get(), Entry{session, true, std::prev(unopened_.end())});
        // Released before either session is called: SessionOpened and SessionEnded take this
        // mutex, and a call back into them on this thread would deadlock.
        lock.unlock();
        if (givesWay) givesWay->GiveWayUnopened();
        session->Start();
        Accept(listener);
      });
}

SessionStream Server::TlsStream(asio::ip::tcp::socket socket) {
  return SessionStream(std::move(socket), tlsContext_, handshakes_);
}

// An async_wait serves one signal, so the handler asks again after each; after SIGINT or SIGTERM
// it does not, which lets the first loop run out of work.
void Server::WaitForSignal() {
  signals_.async_wait([this](const asio::error_code& failed, int signal) {
    if (failed) return;
    if (signal == SIGINT || signal == SIGTERM) return Stop();
    if (signal == SIGHUP) Reload();
    if (signal == SIGUSR1) ReopenLog();
    WaitForSignal();
  });
}

// On the first loop's thread, not in the signal handler; requests already
// started finish with the set they took.
void Server::Reload() {
  NotifyReloading();
  CryptoResult<std::shared_ptr<const ServerContext>> loaded =
      ReloadServedContext(*router_.Current(), keyPassPhrase_);
  std::string reason = std::move(loaded.reason);
  std::shared_ptr<const ServerContext> next = std::move(loaded.value);
  // All or nothing: a certificate that cannot be read keeps the old pairs
  // and trust set too, so that one line says what is in force.
  std::shared_ptr<TlsContext> nextTls = tlsContext_;
  if (next && tlsContext_) {
    CryptoResult<std::shared_ptr<TlsContext>> tls = LoadTlsPair(settings_, keyPassPhrase_, true);
    reason = std::move(tls.reason);
    nextTls = std::move(tls.value);
    if (!nextTls) next.reset();
  }
  const bool reloaded = next != nullptr;
  const std::string outcome = reloaded
                                  ? "reloaded " + settings_.dataDir +
                                        ": the key pairs, trusted/, crl/ and the applications" +
                                        (tlsContext_ ? " and the TLS certificate" : "")
                                  : "reload failed: " + reason + "; keeping the old set";
  CountReload(reloaded);
  if (reloaded) {
    router_.Replace(std::move(next));
    // TlsStream reads tlsContext_ in the accept handler, on the same loop as this, so the swap
    // needs no lock.
    tlsContext_ = std::move(nextTls);
  }
  LogEvent(outcome, reloaded ? LogLevel::kInfo : LogLevel::kWarn);
  WarnOfExpiringCertificates(*router_.Current(), std::time(nullptr));
  // A failed reload leaves the old set serving: ready all the same.
  NotifyReady(outcome);
}

// Stops accepting; idle sessions end at once, busy ones after their answer.
void Server::Stop() {
  // Set first, so that the handlers completed by the closing and cancelling below find the server
  // stopping and do not start over.
  stopping_ = true;
  NotifyStopping();
  LogEvent("stopping: finishing the requests in flight");
  asio::error_code ignored;
  for (auto& listener : listeners_) {
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  signals_.cancel(ignored);
  // A pending timer is work: left alone, it would keep the first loop running until it expired.
  refusalSummaries_.cancel();
  expiryCheck_.cancel();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto& [raw, entry] : sessions_) {
      // Strong references are gathered under the lock and the sessions called after it, since
      // SessionEnded takes the same mutex.
      if (auto session = entry.session.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->StopWhenIdle();
  // Each loop ends once its last session has closed.
  loopGuards_.clear();
}

std::chrono::milliseconds Server::OpenRefused(const std::string& peer,
                                              const asio::ip::address& address) {
  const OpenRefusals::Verdict verdict = refusals_.Refused(address, OpenRefusals::Clock::now());
  if (verdict.ownLine) {
    LogEvent("peer=" + peer + " open refused: the application token does not match" +
                 (verdict.delay.count() > 0
                      ? "; answered after " + std::to_string(verdict.delay.count()) + " ms"
                      : ""),
             LogLevel::kWarn);
  }
  return verdict.delay;
}

bool Server::FromProxy(const asio::ip::address& address) const {
  const Ipv6Bytes bytes =
      address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
                      : address.to_v6().to_bytes();
  return std::any_of(settings_.proxyFrom.begin(), settings_.proxyFrom.end(),
                     [&bytes](const AddressPrefix& prefix) { return PrefixHolds(prefix, bytes); });
}

void Server::SummarizeRefusalsLater() {
  refusalSummaries_.expires_after(kRefusalSummaryInterval);
  refusalSummaries_.async_wait([this](const asio::error_code& cancelled) {
    if (cancelled || Stopping()) return;
    LogRefusalSummaries();
    SummarizeRefusalsLater();
  });
}

// Ending the interval also renews the allowance of single lines, so this has to run even when
// there is nothing to report.
void Server::LogRefusalSummaries() {
  const OpenRefusals::Summaries summaries = refusals_.EndInterval(OpenRefusals::Clock::now());
  for (const OpenRefusals::Summary& summary : summaries.sources) {
    LogEvent("peer=" + summary.source + " " + std::to_string(summary.refusals) +
                 " more opens refused, not logged one by one",
             LogLevel::kWarn);
  }
  if (summaries.otherRefusals > 0) {
    LogEvent(std::to_string(summaries.otherRefusals) +
                 " more opens refused from other addresses, not logged one by one",
             LogLevel::kWarn);
  }
}

// The caller holds sessionsMutex_. The flag guards the stored iterator: a session leaves the list
// by opening, giving way or ending, and can do more than one of these, where a second erase would
// use an invalid iterator.
void Server::LeaveUnopened(Entry& entry) {
  if (!entry.unopened) return;
  unopened_.erase(entry.waiting);
  entry.unopened = false;
}

// The session may be gone from the table or may have been made to give way already; both leave
// nothing to do.
void Server::SessionOpened(Session* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  const auto found = sessions_.find(session);
  if (found != sessions_.end()) LeaveUnopened(found->second);
}

void Server::SessionEnded(Session* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  // Before the erase, which destroys the entry holding the list position; otherwise unopened_
  // would keep a dangling pointer.
  LeaveUnopened(found->second);
  sessions_.erase(found);
}

void Server::WarnOfExpiryDaily() {
  expiryCheck_.expires_after(kExpiryCheckInterval);
  expiryCheck_.async_wait([this](const asio::error_code& cancelled) {
    if (cancelled || Stopping()) return;
    WarnOfExpiringCertificates(*router_.Current(), std::time(nullptr));
    WarnOfExpiryDaily();
  });
}

}  // namespace tarsel::server
