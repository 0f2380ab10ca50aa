// The metrics port: HTTP on threads of its own (libmicrohttpd), apart from
// the event loops. GET or HEAD of /metrics and /healthz only, no request
// bodies, and few connections at once: it serves a scraper and a load
// balancer's checks, nobody else.
#ifndef TARSEL_SERVER_METRICS_LISTENER_H
#define TARSEL_SERVER_METRICS_LISTENER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/result.h"

struct MHD_Daemon;

namespace tarsel::server {

class MetricsListener {
 public:
  struct Answers {
    // The body of /metrics.
    std::function<std::string()> metrics;
    // /healthz is 200 when this succeeds, else 503 with its reason.
    std::function<Status()> health;
  };

  // Listens on HOST:PORT (port 0 picks a free one), or fails with the reason.
  static CryptoResult<std::unique_ptr<MetricsListener>> Start(const std::string& listen,
                                                              Answers answers);
  // Stops listening and waits for the requests being answered.
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // "HOST:PORT" as bound.
  const std::string& bound() const { return bound_; }

 private:
  explicit MetricsListener(Answers answers) : answers_(std::move(answers)) {}

  Answers answers_;
  MHD_Daemon* daemon_ = nullptr;
  std::string bound_;
};

}  // namespace tarsel::server

#endif
