/*
 * Accepts an address only if the strict parser does and no NUL would cut it short.
 */
#include <string>

#include "api/server_address.h"
#include "tarsel/client.hpp"

namespace tarsel {

bool IsServerAddress(std::string_view address) {
  ServerAddress parsed;
  return address.find('\0') == std::string_view::npos &&
         ParseStrictServerAddress(std::string(address).c_str(), &parsed);
}

}  // namespace tarsel
