#include "tarsel/pool.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cpp/library_error.h"

namespace tarsel {

// A borrower takes an idle connection or opens one when it can; otherwise it
// queues. Giving back hands a connection straight to the first borrower
// queued longer than kPatience, and else leaves it idle, where the thread
// that gave it back usually takes it again at once. A hand-over costs two
// thread switches while the connection waits, so under contention they stay
// rare, and still no borrower waits much longer than kPatience behind others
// that keep coming back. Only the first borrower queued wakes by itself to
// look for a connection left idle; the others sleep until they are first,
// so waiting threads do not take turns on the cores the exchanges run on.
class PoolState {
 public:
  PoolState(std::string address, std::string token, PoolOptions options)
      : address_(std::move(address)), token_(std::move(token)), options_(std::move(options)) {}

  Result<Client> Take() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.borrowWaitMilliseconds);
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    Lock(lock);
    Waiter me;
    bool queued = false;
    for (;;) {
      // Given by Give, which took this waiter off the queue.
      if (me.handed) return *std::move(me.handed);
      const auto now = Clock::now();
      const bool myTurn = queued || !FrontOverdue(now);
      if (myTurn && !idle_.empty()) {
        if (queued) Dequeue(&me);
        queued = false;
        Idle idle = TakeIdle();
        const bool checkedJustNow = now - idle.givenBack < kStillChecked;
        lock.unlock();
        // The server may have closed it while it sat idle.
        if (checkedJustNow || idle.client.Reusable()) return std::move(idle.client);
        idle.client.Close();
        lock.lock();
        --open_;
        continue;
      }
      if (myTurn && open_ < options_.maxConnections) {
        if (queued) Dequeue(&me);
        ++open_;
        lock.unlock();
        Result<Client> opened = Client::Open(address_, token_, options_.client);
        if (!opened) Forget();
        return opened;
      }
      if (now >= deadline) {
        if (queued) Dequeue(&me);
        return Error{RC_TIMEOUT, ErrorOrigin::kLibrary,
                     "no connection of the pool came free within " +
                         std::to_string(options_.borrowWaitMilliseconds) + " ms",
                     TextEncoding::kGbk};
      }
      if (!queued) {
        me.since = now;
        waiters_.push_back(&me);
        queued = true;
      }
      // The first looks again by itself, for a connection left idle by a
      // thread that did not come back for it.
      me.ready.wait_until(
          lock, waiters_.front() == &me ? std::min(deadline, now + kLookAgain) : deadline);
    }
  }

  void Give(Client client) {
    if (!client.Reusable()) {
      client.Close();
      Forget();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    Lock(lock);
    const auto now = Clock::now();
    if (FrontOverdue(now)) {
      Waiter* waiter = waiters_.front();
      Dequeue(waiter);
      waiter->handed.emplace(std::move(client));
      // Under the lock: the waiter, on its own stack, is gone once it returns.
      waiter->ready.notify_one();
      return;
    }
    idle_.push_back({std::move(client), std::this_thread::get_id(), now});
  }

  int Open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPatience{50};
  static constexpr std::chrono::microseconds kLookAgain{1000};
  // A connection given back this recently was found Reusable() as it came
  // back; a server closes an idle one after seconds, not within this.
  static constexpr std::chrono::microseconds kStillChecked{1000};
  static constexpr int kSpins = 100;

  struct Waiter {
    Clock::time_point since;
    std::condition_variable ready;
    std::optional<Client> handed;
  };
  struct Idle {
    Client client;
    std::thread::id lastUser;
    Clock::time_point givenBack;
  };

  // The lock is held for well under a microsecond at a time: a short spin
  // wins it without the sleep and wake-up that blocking costs, which would
  // keep a connection being given back from everyone while they last.
  static void Lock(std::unique_lock<std::mutex>& lock) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (lock.try_lock()) return;
#if defined(__i386__) || defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
    lock.lock();
  }

  bool FrontOverdue(Clock::time_point now) const {
    return !waiters_.empty() && now - waiters_.front()->since >= kPatience;
  }

  // The waiter that becomes first is woken to start looking by itself.
  void Dequeue(const Waiter* waiter) {
    const bool wasFirst = waiters_.front() == waiter;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    if (wasFirst && !waiters_.empty()) waiters_.front()->ready.notify_one();
  }

  // The connection this thread gave back last when it is idle, else the one
  // given back last: a thread keeps its connection, and the server's side of
  // it, while there is no contention.
  Idle TakeIdle() {
    auto chosen = idle_.end() - 1;
    for (auto idle = idle_.begin(); idle != idle_.end(); ++idle) {
      if (idle->lastUser == std::this_thread::get_id()) chosen = idle;
    }
    Idle taken = std::move(*chosen);
    idle_.erase(chosen);
    return taken;
  }

  // A connection that was counted and is gone frees a place to open one in.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    if (!waiters_.empty()) waiters_.front()->ready.notify_one();
  }

  const std::string address_;
  const std::string token_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::deque<Waiter*> waiters_;
  std::vector<Idle> idle_;
  int open_ = 0;
};

// A moved-from optional stays engaged; the source must lend nothing back.
PooledClient::PooledClient(PooledClient&& other) noexcept
    : pool_(std::move(other.pool_)), client_(std::move(other.client_)) {
  other.client_.reset();
}

PooledClient& PooledClient::operator=(PooledClient&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    client_ = std::move(other.client_);
    other.client_.reset();
  }
  return *this;
}

PooledClient::~PooledClient() {
  Return();
}

void PooledClient::Return() {
  if (!client_) return;
  Client client = std::move(*client_);
  client_.reset();
  pool_->Give(std::move(client));
  pool_.reset();
}

Result<Pool> Pool::Create(std::string address, std::string token, PoolOptions options) {
  if (!IsServerAddress(address) || options.maxConnections < 1 ||
      options.borrowWaitMilliseconds < 0) {
    return LibraryError(RC_BAD_ARGUMENT);
  }
  return Pool(
      std::make_shared<PoolState>(std::move(address), std::move(token), std::move(options)));
}

Result<PooledClient> Pool::Borrow() {
  Result<Client> client = state_->Take();
  if (!client) return client.error();
  return PooledClient(state_, std::move(*client));
}

int Pool::OpenConnections() const {
  return state_->Open();
}

}  // namespace tarsel
