// Small pieces every handler file uses.
#ifndef TARSEL_SERVER_HANDLERS_REPLY_H
#define TARSEL_SERVER_HANDLERS_REPLY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/result.h"
#include "handlers/handler.h"

namespace tarsel::server {

inline Reply Answer(std::string answer) {
  return Reply{kRcOk, std::move(answer), {}};
}
inline Reply Failure(int code, std::string reason = {}) {
  return Reply{code, {}, std::move(reason)};
}
// A crypto function's outcome, its value being the answer.
inline Reply ReplyOf(TextResult outcome) {
  return Reply{outcome.code, std::move(outcome.value), std::move(outcome.reason)};
}

}  // namespace tarsel::server

#endif
