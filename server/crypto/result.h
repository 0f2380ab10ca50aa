// What everything in the server that can fail with a reason answers: a
// value, or a result code and the reason for it. A handler's reply is one
// too; a start or a reload reads only the reason.
#ifndef TARSEL_SERVER_CRYPTO_RESULT_H
#define TARSEL_SERVER_CRYPTO_RESULT_H

#include <string>
#include <utility>

#include "result_codes.h"

namespace tarsel::server {

template <typename T>
struct CryptoResult {
  int code = kRcOk;
  // Meaningful only when ok().
  T value{};
  // Detail for the code's text (ASCII, never secrets); empty on success.
  std::string reason;

  bool ok() const { return code == kRcOk; }
};

// Bytes or text: what most answers are.
using TextResult = CryptoResult<std::string>;

// For a step that makes nothing: whether it worked, and why not.
struct Done {};
using Status = CryptoResult<Done>;

template <typename T>
CryptoResult<T> Ok(T value) {
  return CryptoResult<T>{kRcOk, std::move(value), {}};
}

// Converts to the success of whatever the function returns, its value empty.
struct Succeeded {
  template <typename T>
  operator CryptoResult<T>() const {
    return CryptoResult<T>{};
  }
};
inline Succeeded Ok() {
  return {};
}

// Converts to the failed outcome of whatever the function returns.
struct Fail {
  explicit Fail(int failedCode, std::string why = {}) : code(failedCode), reason(std::move(why)) {}
  // A failure outside a request, at a start or a reload, which no result
  // code names; were it ever answered, it would be an internal error.
  explicit Fail(std::string why) : Fail(kRcInternal, std::move(why)) {}

  int code;
  std::string reason;

  template <typename T>
  operator CryptoResult<T>() && {
    return CryptoResult<T>{code, T(), std::move(reason)};
  }
};

// Passes a failure on as whatever the caller returns.
template <typename T>
Fail PassOn(CryptoResult<T>&& failed) {
  return Fail(failed.code, std::move(failed.reason));
}

}  // namespace tarsel::server

#endif
