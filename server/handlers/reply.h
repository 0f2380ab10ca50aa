// Small pieces every handler file uses.
#ifndef TARSEL_SERVER_HANDLERS_REPLY_H
#define TARSEL_SERVER_HANDLERS_REPLY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "handlers/handler.h"
#include "protocol/byte_order.h"

namespace tarsel::server {

inline Reply Answer(std::string answer) {
  return Reply{kRcOk, std::move(answer), {}};
}
inline Reply Failure(int code, std::string reason = {}) {
  return Reply{code, {}, std::move(reason)};
}

// An integer parameter is exactly four little-endian bytes.
inline bool Int32Param(std::string_view param, std::int32_t* value) {
  if (param.size() != 4) return false;
  *value = LoadInt32(param.data());
  return true;
}

}  // namespace tarsel::server

#endif
