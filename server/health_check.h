// Whether the instance can really sign: a probe (a small signing with the
// server's own key) run on a thread of its own under a time bound. One probe
// at a time, and its result is kept a while, so that a flood of checks is
// not a flood of signatures.
#ifndef TARSEL_SERVER_HEALTH_CHECK_H
#define TARSEL_SERVER_HEALTH_CHECK_H

#include <chrono>
#include <functional>
#include <memory>

#include "crypto/result.h"
#include "handlers/handler.h"

namespace tarsel::server {

// Signs a few bytes with the signing key the way SignData does, through a
// token when the key is in one.
Status ProbeSigning(const ServerContext& context);

class HealthCheck {
 public:
  using Probe = std::function<Status()>;

  HealthCheck(Probe probe, std::chrono::milliseconds timeBound, std::chrono::milliseconds keptFor);
  // Waits up to the time bound for a probe in flight; one that hangs longer
  // is left to its thread, which holds what it needs.
  ~HealthCheck();
  HealthCheck(const HealthCheck&) = delete;
  HealthCheck& operator=(const HealthCheck&) = delete;

  // The kept result while it is fresh; else the result of the probe in
  // flight, started now if none is, or a failure once it passes the bound.
  // Safe from any thread.
  Status Check();

 private:
  struct State;
  // Under the state's mutex.
  void StartProbe();
  std::shared_ptr<State> state_;
};

}  // namespace tarsel::server

#endif
