/*
 * Runs a probe on a detached thread and lets concurrent callers share its outcome. Check returns a
 * fresh result at once; otherwise it starts a probe or joins the one in flight, and waits on a
 * condition variable until the probe ends or its time is up. One mutex guards the flags, the
 * generation and the result, which the probe's thread and the callers share through a shared_ptr.
 */
#include "health_check.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "crypto/signature.h"
#include "handlers/handlers.h"

namespace tarsel::server {

Status ProbeSigning(const ServerContext& context) {
  static constexpr char kProbeData[] = "tarsel-server health probe";
  Request request;
  request.opcode = OP_SignData;
  request.params.push_back(kProbeData);
  SessionState session;
  // The default method for the key's type is used, so the probe does not depend on what a client
  // chose for its connection.
  session.signMethod = NameOf(kSignMethods, DefaultSignMethod(context.fixed->keyType));
  Reply signature = Sign(request, session, context);
  if (!signature.ok()) return Fail(signature.code, "signing failed: " + signature.reason);
  return Ok();
}

struct HealthCheck::State {
  using Clock = std::chrono::steady_clock;

  Probe probe;
  std::chrono::milliseconds timeBound;
  std::chrono::milliseconds keptFor;
  std::mutex mutex;
  std::condition_variable finished;
  bool inFlight = false;
  Clock::time_point probeStarted;
  // Bumped when a probe finishes, so that a waiter knows its own ended.
  unsigned long long generation = 0;
  bool haveResult = false;
  Status result;
  Clock::time_point resultAt;
};

HealthCheck::HealthCheck(Probe probe, std::chrono::milliseconds timeBound,
                         std::chrono::milliseconds keptFor)
    : state_(std::make_shared<State>()) {
  state_->probe = std::move(probe);
  state_->timeBound = timeBound;
  state_->keptFor = keptFor;
}

HealthCheck::~HealthCheck() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->finished.wait_for(lock, state_->timeBound, [this] { return !state_->inFlight; });
}

// The thread holds the state, so a probe that outlives the check is safe.
void HealthCheck::StartProbe() {
  std::thread([shared = state_] {
    Status result = shared->probe();
    // Taken only after the probe has returned, so a slow signing never holds the mutex that checks
    // need.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->inFlight = false;
    ++shared->generation;
    shared->haveResult = true;
    shared->result = std::move(result);
    shared->resultAt = State::Clock::now();
    shared->finished.notify_all();
  }).detach();
}

Status HealthCheck::Check() {
  using Clock = State::Clock;
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  const Clock::time_point now = Clock::now();
  // Age counts from the probe's end, and failures are kept like successes. The comparison is
  // strict, so a keptFor of zero never reuses a result.
  if (state.haveResult && now - state.resultAt < state.keptFor) return state.result;
  if (!state.inFlight) {
    try {
      StartProbe();
    } catch (const std::system_error& failed) {
      return Fail(kRcInternal, std::string("cannot start the probe: ") + failed.what());
    }
    // Set after StartProbe, so a thread that could not start leaves no probe marked in flight. The
    // new thread cannot clear it too early, as it needs the mutex held here.
    state.inFlight = true;
    state.probeStarted = now;
  }
  // Watching inFlight would not do: another check may start a new probe before this waiter wakes,
  // but the generation has changed by then.
  const unsigned long long waitingFor = state.generation;
  // Counted from the probe's start, not the caller's: with a bound of 2000 ms, a check arriving at
  // 1500 waits 500 more, and one at 2500 fails at once.
  const Clock::time_point deadline = state.probeStarted + state.timeBound;
  if (state.finished.wait_until(lock, deadline, [&] { return state.generation != waitingFor; })) {
    return state.result;
  }
  // The probe goes on; checks until it ends answer this without another.
  return Fail(kRcSignFailed,
              "signing did not finish within " + std::to_string(state.timeBound.count()) + " ms");
}

}  // namespace tarsel::server
