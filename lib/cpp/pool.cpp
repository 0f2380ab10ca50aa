#include "tarsel/pool.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "api/client_error_text.h"

namespace tarsel {

class PoolState {
 public:
  PoolState(std::string address, std::string token, PoolOptions options)
      : address_(std::move(address)), token_(std::move(token)), options_(std::move(options)) {}

  Result<Client> Take() {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(options_.borrowWaitMilliseconds);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!freed_.wait_until(lock, deadline, [this] { return CanLend(); })) {
        return Error{RC_TIMEOUT, ErrorOrigin::kLibrary,
                     "no connection of the pool came free within " +
                         std::to_string(options_.borrowWaitMilliseconds) + " ms",
                     TextEncoding::kGbk};
      }
      if (idle_.empty()) break;
      Client client = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      // The server may have closed it while it sat idle.
      if (client.Reusable()) return client;
      client.Close();
      lock.lock();
      --open_;
    }
    ++open_;
    lock.unlock();
    Result<Client> opened = Client::Open(address_, token_, options_.client);
    if (!opened) Forget();
    return opened;
  }

  void Give(Client client) {
    if (!client.Reusable()) {
      client.Close();
      Forget();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_.push_back(std::move(client));
    }
    // Outside the lock, so that the waiter woken does not wait for it.
    freed_.notify_one();
  }

  int Open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  bool CanLend() const { return !idle_.empty() || open_ < options_.maxConnections; }

  // A connection that was counted and is gone frees its place.
  void Forget() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --open_;
    }
    freed_.notify_one();
  }

  const std::string address_;
  const std::string token_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Client> idle_;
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
    return Error{RC_BAD_ARGUMENT, ErrorOrigin::kLibrary,
                 std::string(ClientErrorTextOf(RC_BAD_ARGUMENT)), TextEncoding::kGbk};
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
