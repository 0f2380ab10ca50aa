// What every crypto function a handler calls answers: a value, or a result
// code and the reason for it.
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

template <typename T = std::string>
CryptoResult<T> Ok(T value = T()) {
  return CryptoResult<T>{kRcOk, std::move(value), {}};
}

// Converts to the failed outcome of whatever the function returns.
struct Fail {
  int code;
  std::string reason;

  template <typename T>
  operator CryptoResult<T>() && {
    return CryptoResult<T>{code, T(), std::move(reason)};
  }
};

}  // namespace tarsel::server

#endif
