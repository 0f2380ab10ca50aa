// tarsel::Pool: a bounded set of connections to one server with one token,
// lent to one caller at a time and shared by many threads.
#ifndef TARSEL_POOL_HPP
#define TARSEL_POOL_HPP

#include <memory>
#include <optional>
#include <string>

#include "tarsel/client.hpp"

namespace tarsel {

struct PoolOptions {
  // At most this many connections are open at once, lent or idle.
  int maxConnections = 4;
  // The longest a Borrow waits for a lent connection to come back.
  int borrowWaitMilliseconds = 5000;
  // For every connection the pool opens.
  ClientOptions client;
};

class PoolState;

// One connection lent by a Pool: a Client for one call or a run of calls,
// given back by Return() or the destructor. Only the borrowing thread may
// use it.
class PooledClient {
 public:
  PooledClient(PooledClient&& other) noexcept;
  PooledClient& operator=(PooledClient&& other) noexcept;
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  ~PooledClient();

  // Only before Return().
  Client& operator*() { return *client_; }
  Client* operator->() { return &*client_; }
  // Gives the connection back to the pool, which keeps it for the next
  // borrower when Client::Reusable() and closes it otherwise.
  void Return();

 private:
  friend class Pool;
  PooledClient(std::shared_ptr<PoolState> pool, Client client)
      : pool_(std::move(pool)), client_(std::move(client)) {}

  std::shared_ptr<PoolState> pool_;
  std::optional<Client> client_;
};

// Thread-safe: any thread may Borrow. Connections are opened when a borrow
// finds none idle and fewer than maxConnections open, and dropped when they
// are not Client::Reusable(). A Pool destroyed while connections are lent
// closes each one as it comes back.
class Pool {
 public:
  // Fails with RC_BAD_ARGUMENT for an address that IsServerAddress refuses,
  // maxConnections below 1 or a negative borrowWaitMilliseconds. Opens
  // nothing yet.
  static Result<Pool> Create(std::string address, std::string token, PoolOptions options = {});

  // An idle connection, a new one, or the first given back within
  // borrowWaitMilliseconds. Fails as Client::Open does, or with RC_TIMEOUT
  // ("no connection of the pool came free") when every one stayed lent.
  Result<PooledClient> Borrow();
  // Connections open now, lent or idle.
  int OpenConnections() const;

 private:
  explicit Pool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}

  std::shared_ptr<PoolState> state_;
};

}  // namespace tarsel

#endif
