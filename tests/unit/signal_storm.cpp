#include "unit/signal_storm.h"

#include <chrono>

namespace tarsel::testing_support {
namespace {

std::atomic<int> caught{0};

extern "C" void CountSignal(int) {
  caught.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

SignalStorm::SignalStorm(std::function<void()> afterTwenty) : target_(pthread_self()) {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR1, &action, &previous_);
  thread_ = std::thread([this, then = std::move(afterTwenty)] {
    for (int sent = 1; sent <= 300 && !stop_; ++sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(target_, SIGUSR1);
      if (sent == 20 && then) then();
    }
  });
}

SignalStorm::~SignalStorm() {
  Stop();
}

int SignalStorm::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
    // This thread is the target, so every signal sent has been handled by
    // the time the join returns.
    sigaction(SIGUSR1, &previous_, nullptr);
  }
  return caught.load();
}

}  // namespace tarsel::testing_support
