// Server address parsing of the open, on any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/server_address.h"

using namespace tarsel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The open takes a NUL-terminated text: only the bytes before a NUL count.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ServerAddress address;
  std::memset(&address, 0x5A, sizeof address);
  if (!ParseServerAddress(text.c_str(), &address)) return 0;
  const std::size_t hostLength = std::strlen(address.host);
  if (hostLength > static_cast<std::size_t>(kMaxHostLength)) std::abort();
  // The host is the text before the port's colon, bare or in brackets.
  const std::string host(address.host);
  const std::string given(text.c_str());
  if (given.find(host + ":") == std::string::npos &&
      given.find("[" + host + "]:") == std::string::npos) {
    std::abort();
  }
  return 0;
}
