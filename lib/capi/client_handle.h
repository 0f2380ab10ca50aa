// What a tarsel_client and a tarsel_pool are: a connection of its own or
// one lent by a pool, and the pool.
#ifndef TARSEL_CAPI_CLIENT_HANDLE_H
#define TARSEL_CAPI_CLIENT_HANDLE_H

#include <variant>

#include "tarsel/client.hpp"
#include "tarsel/pool.hpp"

struct tarsel_client {
  std::variant<tarsel::Client, tarsel::PooledClient> connection;

  tarsel::Client& Use() {
    if (auto* own = std::get_if<tarsel::Client>(&connection)) return *own;
    return **std::get_if<tarsel::PooledClient>(&connection);
  }
};

struct tarsel_pool {
  tarsel::Pool pool;
};

#endif
