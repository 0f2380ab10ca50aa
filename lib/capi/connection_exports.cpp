// Opening, closing and pooling connections.
#include "capi/call.h"

using tarsel::capi::Guarded;
using tarsel::capi::Input;
using tarsel::capi::LibraryFailure;

namespace {

// A made connection or pool as a new handle in *handle, or its failure.
template <typename Handle, typename Made>
tarsel_error* HandOver(Made made, Handle** handle) {
  // Returning here leaves *handle as the caller had it; it is written only once the new handle
  // exists.
  if (!made) return tarsel::capi::FailureOf(made.error());
  *handle = new Handle{std::move(*made)};
  return nullptr;
}

// An open's whole call: `handle` and both texts checked before `open` makes
// what *handle gets from the address and token.
template <typename Handle, typename Open>
tarsel_error* Opened(Input address, Input token, Handle** handle, Open open) {
  // Everything that allocates, the strings and the handle as well as `open`, runs inside Guarded,
  // so a std::bad_alloc becomes the no-memory error instead of crossing into C.
  return Guarded([&]() -> tarsel_error* {
    std::string_view addressView, tokenView;
    if (handle == nullptr || !tarsel::capi::ViewOf(address, addressView) ||
        !tarsel::capi::ViewOf(token, tokenView)) {
      return LibraryFailure(RC_BAD_ARGUMENT);
    }
    // Both texts are copied into strings, so `open` is never given a view of the caller's memory.
    return HandOver(open(std::string(addressView), std::string(tokenView)), handle);
  });
}

}  // namespace

extern "C" {

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_open(const void* address, int64_t addressLength,
                                                   const void* token, int64_t tokenLength,
                                                   int waitSeconds, tarsel_client** client) {
  return Opened({address, addressLength}, {token, tokenLength}, client,
                [&](std::string addressText, std::string tokenText) {
                  // Only the wait is the caller's to set; the other options keep their defaults.
                  tarsel::ClientOptions options;
                  options.waitSeconds = waitSeconds;
                  return tarsel::Client::Open(addressText, tokenText, std::move(options));
                });
}

// Closes opened and borrowed clients alike: the variant destroys whichever connection it holds.
// NULL is ignored, as delete does.
TARSEL_CAPI void TARSEL_CDECL tarsel_close(tarsel_client* client) {
  delete client;
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_open(const void* address, int64_t addressLength,
                                                        const void* token, int64_t tokenLength,
                                                        int maxConnections,
                                                        int borrowWaitMilliseconds, int waitSeconds,
                                                        tarsel_pool** pool) {
  return Opened({address, addressLength}, {token, tokenLength}, pool,
                [&](std::string addressText, std::string tokenText) {
                  tarsel::PoolOptions options;
                  options.maxConnections = maxConnections;
                  options.borrowWaitMilliseconds = borrowWaitMilliseconds;
                  // This wait belongs to the client options nested in the pool's, and is in
                  // seconds; the borrow wait above is in milliseconds.
                  options.client.waitSeconds = waitSeconds;
                  return tarsel::Pool::Create(std::move(addressText), std::move(tokenText),
                                              std::move(options));
                });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_borrow(tarsel_pool* pool,
                                                          tarsel_client** client) {
  return Guarded([&]() -> tarsel_error* {
    // A missing pool is RC_NULL_HANDLE, a missing place for the client RC_BAD_ARGUMENT. Both are
    // tested before Borrow, so nothing is borrowed that could not be handed over.
    if (pool == nullptr) return LibraryFailure(RC_NULL_HANDLE);
    if (client == nullptr) return LibraryFailure(RC_BAD_ARGUMENT);
    return HandOver(pool->pool.Borrow(), client);
  });
}

// Destroys the Pool along with its handle; NULL does nothing.
TARSEL_CAPI void TARSEL_CDECL tarsel_pool_close(tarsel_pool* pool) {
  delete pool;
}

}  // extern "C"
