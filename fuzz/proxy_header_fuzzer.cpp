// The PROXY header reader on any bytes. A session feeds it what has come so
// far, so a header must read the same whatever follows it and must be
// "more" at every shorter length; "more" must never hold more bytes than
// the largest header.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/proxy_header.h"

using namespace tarsel::server;

namespace {

bool SameClient(const ProxyHeader& a, const ProxyHeader& b) {
  if (a.client.has_value() != b.client.has_value()) return false;
  return !a.client || (a.client->address == b.client->address && a.client->port == b.client->port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ProxyHeader read = ReadProxyHeader(bytes);
  switch (read.status) {
    case ProxyHeaderStatus::kNeedMore:
      if (size >= kProxyV2FixedSize + kProxyV2LengthMost) std::abort();
      return 0;
    case ProxyHeaderStatus::kMalformed:
      if (read.reason.empty() || read.client) std::abort();
      return 0;
    case ProxyHeaderStatus::kComplete:
      break;
  }
  if (read.size == 0 || read.size > size) std::abort();
  const ProxyHeader alone = ReadProxyHeader(bytes.substr(0, read.size));
  if (alone.status != ProxyHeaderStatus::kComplete || alone.size != read.size ||
      !SameClient(alone, read)) {
    std::abort();
  }
  for (std::size_t shorter = 0; shorter < read.size; ++shorter) {
    if (ReadProxyHeader(bytes.substr(0, shorter)).status != ProxyHeaderStatus::kNeedMore) {
      std::abort();
    }
  }
  return 0;
}
