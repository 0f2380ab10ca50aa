// The listener: accepts connections up to the limit and spreads them over
// one event loop per worker thread, which also does the work of small
// requests; large ones go to a pool of as many workers so that they do not
// hold a loop that serves others. Connections that have not opened hold at
// most half the places, and a new one takes the place of the oldest of them
// when there is no other, so that a slow crowd cannot keep clients out.
// TLS handshakes do their cryptography on a small pool of their own, so that
// a flood of them cannot hold the loops that answer opened clients.
// Listens on plain TCP, TLS, or both; the same protocol runs inside either.
// Takes the client's address from the PROXY header of a --proxy-from
// connection (session.h), and from no other.
// Holds back the answers to repeated refused opens from one address and
// logs every refused open within a bound (open_refusals.h).
// Stops cleanly on SIGINT and SIGTERM; SIGHUP reloads the key pairs, the
// trust store, the applications and the TLS certificate; SIGUSR1 reopens the
// log file. A service manager hears of each stop and reload
// (service_notify.h). Warns of certificates that expire soon at the start,
// at each reload and once a day (expiry_warning.h).
// With --metrics-listen, serves /metrics and /healthz on threads of their
// own (metrics_listener.h).
#ifndef TARSEL_SERVER_NET_SERVER_H
#define TARSEL_SERVER_NET_SERVER_H

#include <asio.hpp>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "crypto/openssl_ptr.h"
#include "health_check.h"
#include "metrics.h"
#include "metrics_listener.h"
#include "net/frame_buffer.h"
#include "net/open_refusals.h"
#include "net/session.h"
#include "net/tls_context.h"
#include "router.h"
#include "settings.h"

namespace tarsel::server {

// Opens `acceptor` on `listen` (HOST:PORT; a name listens on its first
// address) and listens; a failure names the address, and `cause`, when
// given, gets the socket's own error.
Status BindListener(asio::ip::tcp::acceptor& acceptor, const std::string& listen, bool tls,
                    asio::error_code* cause = nullptr);

class Server : public SessionOwner {
 public:
  // `tls` serves the TLS listeners (null without any); `keyPassPhrase`
  // opens an encrypted TLS key at reloads.
  Server(const Settings& settings, Router& router, std::shared_ptr<TlsContext> tls,
         std::string keyPassPhrase = {});

  // Binds, logs "listening on HOST:PORT" (and "listening on
  // tls://HOST:PORT" for each TLS listener, after the plain one) and serves
  // until a signal. Fails with the reason when it cannot bind.
  Status Run();

  // Called from any loop's thread.
  void SessionOpened(Session* session) override;
  void SessionEnded(Session* session) override;
  bool Stopping() const override { return stopping_.load(std::memory_order_relaxed); }
  std::chrono::milliseconds OpenRefused(const std::string& peer,
                                        const asio::ip::address& address) override;
  bool FromProxy(const asio::ip::address& address) const override;

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  struct Entry {
    std::weak_ptr<Session> session;
    bool unopened;
    std::list<Session*>::iterator waiting;
  };

  struct Listener {
    Listener(asio::io_context& loop, bool isTls) : acceptor(loop), retry(loop), tls(isTls) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    bool tls;
    bool failing = false;
  };

  Status Listen(const std::string& listen, bool tls, std::string* serving);
  void Accept(Listener& listener);
  SessionStream TlsStream(asio::ip::tcp::socket socket);
  void WaitForSignal();
  void Reload();
  void WarnOfExpiryDaily();
  void Stop();
  // Every interval on the first loop, and once the loops have ended: the
  // refused opens that had no line of their own.
  void SummarizeRefusalsLater();
  void LogRefusalSummaries();
  // Under sessionsMutex_.
  void LeaveUnopened(Entry& entry);
  // Binds the metrics port and prints "metrics on HOST:PORT".
  Status StartMetrics(std::string* serving);
  // On the metrics port's threads.
  Gauges MetricGauges();

  const Settings& settings_;
  Router& router_;
  const std::string keyPassPhrase_;
  Limits limits_;
  FrameBudget frameBudget_;
  // --max-connections, lowered to what the system's mappings allow.
  const unsigned maxConnections_;
  // The first loop also runs the acceptor and the signals, on Run's thread.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<WorkGuard> loopGuards_;
  std::size_t nextLoop_ = 0;
  asio::thread_pool workers_;
  asio::thread_pool handshakes_;
  // The plain listener first, then the TLS ones.
  std::vector<std::unique_ptr<Listener>> listeners_;
  // Replaced by a reload; both that and every accept run on the first
  // loop's thread, and each session keeps the one it started with.
  std::shared_ptr<TlsContext> tlsContext_;
  asio::signal_set signals_;
  OpenRefusals refusals_;
  asio::steady_timer refusalSummaries_;
  asio::steady_timer expiryCheck_;
  std::mutex sessionsMutex_;
  std::unordered_map<Session*, Entry> sessions_;
  // The sessions that have not opened, oldest first.
  std::list<Session*> unopened_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<HealthCheck> health_;
  // Declared last: it stops before what its answers read.
  std::unique_ptr<MetricsListener> metrics_;
};

}  // namespace tarsel::server

#endif
