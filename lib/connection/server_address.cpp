#include "connection/server_address.h"

#include <cstdlib>
#include <cstring>

namespace tarsel {

bool ParseServerAddress(const char* text, ServerAddress* address) {
  constexpr char kPrefix[] = "http://";
  const char* prefix = std::strstr(text, kPrefix);
  const char* host = prefix != nullptr ? prefix + sizeof kPrefix - 1 : text;
  const char* colon = std::strchr(host, ':');
  if (colon == nullptr) return false;
  const auto hostLength = static_cast<std::size_t>(colon - host);
  if (hostLength > kMaxHostLength) return false;
  std::memcpy(address->host, host, hostLength);
  address->host[hostLength] = '\0';
  address->port = std::atoi(colon + 1);
  return true;
}

}  // namespace tarsel
