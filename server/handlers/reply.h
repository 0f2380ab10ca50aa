// Small pieces every handler file uses.
#ifndef TARSEL_SERVER_HANDLERS_REPLY_H
#define TARSEL_SERVER_HANDLERS_REPLY_H

#include <cstdint>
#include <string>
#include <string_view>

#include "handlers/handler.h"

namespace tarsel::server {

inline Reply Answer(std::string answer) {
  return Reply{kRcOk, std::move(answer), {}};
}
inline Reply Failure(int code, std::string reason = {}) {
  return Reply{code, {}, std::move(reason)};
}

}  // namespace tarsel::server

#endif
