#include "api/server_address.h"

#include <cstdlib>
#include <cstring>

namespace tarsel {
namespace {

constexpr char kPrefix[] = "http://";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;

bool CopyHost(const char* host, const char* end, ServerAddress* address) {
  const auto hostLength = static_cast<std::size_t>(end - host);
  if (hostLength > kMaxHostLength) return false;
  std::memcpy(address->host, host, hostLength);
  address->host[hostLength] = '\0';
  return true;
}

// The colon before the port: after "[...]" when the host is bracketed, else
// the first one. A bracket without "]:" is an ordinary host character, as it
// has always been. Sets the host's end.
const char* PortColon(const char* host, const char** hostStart, const char** hostEnd) {
  if (*host == '[') {
    const char* close = std::strchr(host, ']');
    if (close != nullptr && close[1] == ':') {
      *hostStart = host + 1;
      *hostEnd = close;
      return close + 1;
    }
  }
  const char* colon = std::strchr(host, ':');
  *hostStart = host;
  *hostEnd = colon;
  return colon;
}

// Such a text never reached a server before ("tls" was taken for the host
// and "//" read as port 0), so giving it a meaning changes no working call.
const char* AfterTlsPrefix(const char* text, ServerAddress* address) {
  constexpr char kTlsPrefix[] = "tls://";
  address->tls = std::strncmp(text, kTlsPrefix, sizeof kTlsPrefix - 1) == 0;
  return address->tls ? text + sizeof kTlsPrefix - 1 : text;
}

}  // namespace

bool ParseServerAddress(const char* text, ServerAddress* address) {
  text = AfterTlsPrefix(text, address);
  const char* prefix = std::strstr(text, kPrefix);
  const char* host = prefix != nullptr ? prefix + kPrefixLength : text;
  const char* hostStart = nullptr;
  const char* hostEnd = nullptr;
  const char* colon = PortColon(host, &hostStart, &hostEnd);
  if (colon == nullptr || !CopyHost(hostStart, hostEnd, address)) return false;
  address->port = std::atoi(colon + 1);
  return true;
}

bool ParseStrictServerAddress(const char* text, ServerAddress* address) {
  text = AfterTlsPrefix(text, address);
  const char* host = std::strncmp(text, kPrefix, kPrefixLength) == 0 ? text + kPrefixLength : text;
  const char* hostStart = nullptr;
  const char* hostEnd = nullptr;
  const char* colon = PortColon(host, &hostStart, &hostEnd);
  if (colon == nullptr || hostStart == hostEnd) return false;
  int port = 0;
  const char* digit = colon + 1;
  for (; *digit >= '0' && *digit <= '9' && port <= 65535; ++digit)
    port = port * 10 + (*digit - '0');
  if (digit == colon + 1 || *digit != '\0' || port < 1 || port > 65535) return false;
  if (!CopyHost(hostStart, hostEnd, address)) return false;
  address->port = port;
  return true;
}

}  // namespace tarsel
