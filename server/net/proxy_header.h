// The PROXY protocol header that HAProxy's send-proxy (v1, a text line) and
// send-proxy-v2 (binary) put before a connection's own bytes, read from the
// bytes received so far. Like the frame assembler it never waits and never
// reads: it says complete (and how long), malformed (and why) or more.
#ifndef TARSEL_SERVER_NET_PROXY_HEADER_H
#define TARSEL_SERVER_NET_PROXY_HEADER_H

#include <asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::server {

// A v1 line with its CRLF is never longer than this.
inline constexpr std::size_t kProxyLineMost = 107;
// The v2 fixed part: signature, version and command, family and transport,
// length.
inline constexpr std::size_t kProxyV2FixedSize = 16;
// What a v2 header may declare past its fixed part: the longest addresses
// (two unix paths) with room for the TLVs HAProxy adds. Kept small because
// the whole header is held until it is complete.
inline constexpr std::size_t kProxyV2LengthMost = 4096;
// Enough bytes to tell either signature.
inline constexpr std::size_t kProxySignatureMost = 12;

enum class ProxyHeaderStatus { kNeedMore, kComplete, kMalformed };

struct ProxyClient {
  asio::ip::address address;
  std::uint16_t port = 0;
};

struct ProxyHeader {
  ProxyHeaderStatus status = ProxyHeaderStatus::kNeedMore;
  // Once complete: the header's bytes, so that nothing after it is taken.
  std::size_t size = 0;
  // The client the proxy serves; none for a LOCAL or UNKNOWN header, or a
  // family with no IP address, where the proxy's own address stands.
  std::optional<ProxyClient> client;
  // Once malformed.
  std::string reason;
};

// `bytes` are the connection's first, as many as have come; a complete
// header may be followed by more of them.
ProxyHeader ReadProxyHeader(std::string_view bytes);

// Whether `bytes` begin with a whole v1 or v2 signature.
bool BeginsWithProxySignature(std::string_view bytes);

}  // namespace tarsel::server

#endif
