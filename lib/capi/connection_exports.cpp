// Opening, closing and pooling connections.
#include "capi/call.h"

using tarsel::capi::Guarded;
using tarsel::capi::Input;
using tarsel::capi::LibraryFailure;

namespace {

// The open's two texts as strings, or false for a bad (pointer, length).
bool AddressAndToken(Input address, Input token, std::string& addressText, std::string& tokenText) {
  std::string_view addressView, tokenView;
  if (!tarsel::capi::ViewOf(address, addressView) || !tarsel::capi::ViewOf(token, tokenView)) {
    return false;
  }
  addressText.assign(addressView);
  tokenText.assign(tokenView);
  return true;
}

}  // namespace

extern "C" {

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_open(const void* address, int64_t addressLength,
                                                   const void* token, int64_t tokenLength,
                                                   int waitSeconds, tarsel_client** client) {
  return Guarded([&]() -> tarsel_error* {
    std::string addressText, tokenText;
    if (client == nullptr ||
        !AddressAndToken({address, addressLength}, {token, tokenLength}, addressText, tokenText)) {
      return LibraryFailure(RC_BAD_ARGUMENT);
    }
    tarsel::ClientOptions options;
    options.waitSeconds = waitSeconds;
    auto opened = tarsel::Client::Open(addressText, tokenText, std::move(options));
    if (!opened) return tarsel::capi::FailureOf(opened.error());
    *client = new tarsel_client{std::move(*opened)};
    return nullptr;
  });
}

TARSEL_CAPI void TARSEL_CDECL tarsel_close(tarsel_client* client) {
  delete client;
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_open(const void* address, int64_t addressLength,
                                                        const void* token, int64_t tokenLength,
                                                        int maxConnections,
                                                        int borrowWaitMilliseconds, int waitSeconds,
                                                        tarsel_pool** pool) {
  return Guarded([&]() -> tarsel_error* {
    std::string addressText, tokenText;
    if (pool == nullptr ||
        !AddressAndToken({address, addressLength}, {token, tokenLength}, addressText, tokenText)) {
      return LibraryFailure(RC_BAD_ARGUMENT);
    }
    tarsel::PoolOptions options;
    options.maxConnections = maxConnections;
    options.borrowWaitMilliseconds = borrowWaitMilliseconds;
    options.client.waitSeconds = waitSeconds;
    auto created =
        tarsel::Pool::Create(std::move(addressText), std::move(tokenText), std::move(options));
    if (!created) return tarsel::capi::FailureOf(created.error());
    *pool = new tarsel_pool{std::move(*created)};
    return nullptr;
  });
}

TARSEL_CAPI tarsel_error* TARSEL_CDECL tarsel_pool_borrow(tarsel_pool* pool,
                                                          tarsel_client** client) {
  return Guarded([&]() -> tarsel_error* {
    if (pool == nullptr) return LibraryFailure(RC_NULL_HANDLE);
    if (client == nullptr) return LibraryFailure(RC_BAD_ARGUMENT);
    auto borrowed = pool->pool.Borrow();
    if (!borrowed) return tarsel::capi::FailureOf(borrowed.error());
    *client = new tarsel_client{std::move(*borrowed)};
    return nullptr;
  });
}

TARSEL_CAPI void TARSEL_CDECL tarsel_pool_close(tarsel_pool* pool) {
  delete pool;
}

}  // extern "C"
