// Signals aimed at one thread while it sits in a blocking call, caught by a
// handler installed without SA_RESTART, so that the call sees EINTR.
#ifndef TARSEL_TESTS_UNIT_SIGNAL_STORM_H
#define TARSEL_TESTS_UNIT_SIGNAL_STORM_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tarsel::testing_support {

class SignalStorm {
 public:
  // SIGUSR1 to the constructing thread every 10 ms for at most 3 seconds;
  // `afterTwenty` runs once, on the storm's thread, after the 20th signal.
  explicit SignalStorm(std::function<void()> afterTwenty = {});
  ~SignalStorm();
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

  // Ends the storm; returns how many signals the handler caught.
  int Stop();

 private:
  struct sigaction previous_ {};
  pthread_t target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarsel::testing_support

#endif
