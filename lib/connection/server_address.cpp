#include "connection/server_address.h"

#include <cstdlib>
#include <cstring>

namespace tarsel {

bool ParseServerAddress(const char* text, ServerAddress* address) {
  // Such a text never reached a server before ("tls" was taken for the host
  // and "//" read as port 0), so giving it a meaning changes no working call.
  constexpr char kTlsPrefix[] = "tls://";
  address->tls = std::strncmp(text, kTlsPrefix, sizeof kTlsPrefix - 1) == 0;
  if (address->tls) text += sizeof kTlsPrefix - 1;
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
