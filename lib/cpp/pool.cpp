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
// that keep coming back.
class PoolState {
 public:
  PoolState(std::string address, std::string token, PoolOptions options)
      : address_(std::move(address)), token_(std::move(token)), options_(std::move(options)) {}

  Result<Client> Take() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.borrowWaitMilliseconds);
    std::unique_lock<std::mutex> lock(mutex_);
    Waiter me;
    bool queued = false;
    for (;;) {
      // Given by Give, which took this waiter off the queue.
      if (me.handed) return *std::move(me.handed);
      const bool myTurn = queued || !FrontOverdue(Clock::now());
      if (myTurn && !idle_.empty()) {
        if (queued) Dequeue(&me);
        queued = false;
        Client client = TakeIdle();
        lock.unlock();
        // The server may have closed it while it sat idle.
        if (client.Reusable()) return client;
        client.Close();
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
      const auto now = Clock::now();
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
      // Looks again by itself, for a connection left idle by a thread that
      // did not come back for it.
      me.ready.wait_until(lock, std::min(deadline, now + kLookAgain));
    }
  }

  void Give(Client client) {
    if (!client.Reusable()) {
      client.Close();
      Forget();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (FrontOverdue(Clock::now())) {
      Waiter* waiter = waiters_.front();
      waiters_.pop_front();
      waiter->handed.emplace(std::move(client));
      // Under the lock: the waiter, on its own stack, is gone once it returns.
      waiter->ready.notify_one();
      return;
    }
    idle_.push_back({std::move(client), std::this_thread::get_id()});
  }

  int Open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPatience{50};
  static constexpr std::chrono::microseconds kLookAgain{1000};

  struct Waiter {
    Clock::time_point since;
    std::condition_variable ready;
    std::optional<Client> handed;
  };
  struct Idle {
    Client client;
    std::thread::id lastUser;
  };

  bool FrontOverdue(Clock::time_point now) const {
    return !waiters_.empty() && now - waiters_.front()->since >= kPatience;
  }

  void Dequeue(const Waiter* waiter) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  }

  // The connection this thread gave back last when it is idle, else the one
  // given back last: a thread keeps its connection, and the server's side of
  // it, while there is no contention.
  Client TakeIdle() {
    auto chosen = idle_.end() - 1;
    for (auto idle = idle_.begin(); idle != idle_.end(); ++idle) {
      if (idle->lastUser == std::this_thread::get_id()) chosen = idle;
    }
    Client client = std::move(chosen->client);
    idle_.erase(chosen);
    return client;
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
