/*
 * Judges the first bytes of a connection without keeping state between calls: the caller passes
 * the whole beginning again, with more bytes, until the answer is complete or malformed.
 * ReadProxyHeader picks the text or the binary reader by signature; the text reader parses once
 * its line feed is in, the binary one field by field. A complete answer gives the header's length
 * and, for an IP client, its source address and port.
 */
#include "net/proxy_header.h"

#include <cstring>
#include <vector>

namespace tarsel::server {
namespace {

constexpr std::string_view kV1Signature = "PROXY ";
// The length is given because the signature holds a zero byte, at which the constructor taking
// only a pointer would stop.
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

constexpr unsigned kV2Version = 2;
constexpr unsigned kCommandLocal = 0;
constexpr unsigned kCommandProxy = 1;
constexpr unsigned kFamilyUnspecified = 0;
constexpr unsigned kFamilyInet = 1;
constexpr unsigned kFamilyInet6 = 2;
constexpr unsigned kFamilyUnix = 3;
constexpr unsigned kTransportStream = 1;
constexpr unsigned kTransportMost = 2;
// Source and destination address, then source and destination port.
constexpr std::size_t kInetAddresses = 4 + 4 + 2 + 2;
constexpr std::size_t kInet6Addresses = 16 + 16 + 2 + 2;
constexpr std::size_t kUnixAddresses = 108 + 108;

ProxyHeader NeedMore() {
  return {};
}

ProxyHeader Malformed(std::string reason) {
  ProxyHeader header;
  header.status = ProxyHeaderStatus::kMalformed;
  header.reason = std::move(reason);
  return header;
}

ProxyHeader Complete(std::size_t size, std::optional<ProxyClient> client) {
  ProxyHeader header;
  header.status = ProxyHeaderStatus::kComplete;
  header.size = size;
  header.client = std::move(client);
  return header;
}

// substr clamps to what is there, so bytes shorter than the prefix compare unequal instead of
// matching in part.
bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// Network order, as the v2 header has it.
unsigned LoadBigEndian16(const char* at) {
  // char may be signed: without the cast through unsigned char, a byte such as 0xBB would widen
  // with its high bits set. The bytes 0x01 0xBB give 443.
  return (static_cast<unsigned>(static_cast<unsigned char>(at[0])) << 8) |
         static_cast<unsigned char>(at[1]);
}

std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t space = line.find(' ', at);
    // When no space is left, npos - at exceeds the rest and substr clamps it. The result has at
    // least one field, and two spaces in a row give an empty one.
    fields.push_back(line.substr(at, space - at));
    if (space == std::string_view::npos) return fields;
    at = space + 1;
  }
}

// Decimal, 0 to 65535, digits only.
bool ParsePort(std::string_view text, std::uint16_t* port) {
  // Five digits reach 99999 at most, so the sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFF) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

// The family the line names, in the standard text form; no scope, which
// names an interface of the proxy's host, not of this one.
bool ParseAddress(std::string_view text, bool v6, asio::ip::address* address) {
  if (text.empty() || text.find('%') != std::string_view::npos) return false;
  asio::error_code error;
  const std::string copy(text);
  if (v6) {
    *address = asio::ip::make_address_v6(copy, error);
  } else {
    *address = asio::ip::make_address_v4(copy, error);
  }
  return !error;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", "PROXY TCP6 ...", or "PROXY
// UNKNOWN", whatever follows it, up to the CRLF.
ProxyHeader ReadV1(std::string_view bytes) {
  // The search stops at the longest line allowed, so a line feed at index 106 is the last one
  // accepted.
  const std::size_t lineFeed = bytes.substr(0, kProxyLineMost).find('\n');
  if (lineFeed == std::string_view::npos) {
    if (bytes.size() >= kProxyLineMost) {
      return Malformed("v1 line longer than " + std::to_string(kProxyLineMost) + " bytes");
    }
    return NeedMore();
  }
  // The caller has matched the six-byte signature, which holds no line feed, so lineFeed is at
  // least 6 and this index cannot wrap. Past this check it is at least 7, which keeps the length
  // below from wrapping too.
  if (bytes[lineFeed - 1] != '\r') return Malformed("v1 line not ended by CRLF");
  const std::size_t size = lineFeed + 1;
  const std::string_view line =
      bytes.substr(kV1Signature.size(), lineFeed - 1 - kV1Signature.size());
  const std::vector<std::string_view> fields = SplitSpaces(line);
  if (fields[0] == "UNKNOWN") return Complete(size, std::nullopt);
  if (fields[0] != "TCP4" && fields[0] != "TCP6") {
    return Malformed("v1 protocol is not TCP4, TCP6 or UNKNOWN");
  }
  // An extra or doubled space adds a field and fails here.
  if (fields.size() != 5) {
    return Malformed("v1 line is not PROTOCOL SOURCE DESTINATION PORT PORT");
  }
  const bool v6 = fields[0] == "TCP6";
  ProxyClient client;
  asio::ip::address destination;
  std::uint16_t destinationPort = 0;
  // The destination is parsed only to validate the line; its value is dropped.
  if (!ParseAddress(fields[1], v6, &client.address) || !ParseAddress(fields[2], v6, &destination)) {
    return Malformed(std::string("v1 address is not ") + (v6 ? "IPv6" : "IPv4"));
  }
  if (!ParsePort(fields[3], &client.port) || !ParsePort(fields[4], &destinationPort)) {
    return Malformed("v1 port is not 0 to 65535");
  }
  return Complete(size, client);
}

// The source address, then the destination's, then the source port.
template <typename Address>
ProxyClient ClientAt(const char* addresses) {
  // The port sits past two addresses: at offset 8 for IPv4 and 32 for IPv6.
  typename Address::bytes_type source;
  std::memcpy(source.data(), addresses, source.size());
  return {Address(source),
          static_cast<std::uint16_t>(LoadBigEndian16(addresses + 2 * source.size()))};
}

// Each field is judged as soon as its byte is in, so that a header that
// cannot be one is refused without waiting for the rest.
ProxyHeader ReadV2(std::string_view bytes) {
  const std::size_t at = kV2Signature.size();
  if (bytes.size() <= at) return NeedMore();
  const unsigned version = static_cast<unsigned char>(bytes[at]) >> 4;
  const unsigned command = static_cast<unsigned char>(bytes[at]) & 0x0F;
  if (version != kV2Version) return Malformed("v2 version is not 2");
  if (command != kCommandLocal && command != kCommandProxy) {
    return Malformed("v2 command is not LOCAL or PROXY");
  }
  if (bytes.size() <= at + 1) return NeedMore();
  const unsigned family = static_cast<unsigned char>(bytes[at + 1]) >> 4;
  const unsigned transport = static_cast<unsigned char>(bytes[at + 1]) & 0x0F;
  if (family > kFamilyUnix || transport > kTransportMost) {
    return Malformed("v2 address family or transport unknown");
  }
  if (bytes.size() < kProxyV2FixedSize) return NeedMore();
  const std::size_t length = LoadBigEndian16(bytes.data() + at + 2);
  if (length > kProxyV2LengthMost) {
    return Malformed("v2 length " + std::to_string(length) + " above " +
                     std::to_string(kProxyV2LengthMost));
  }
  // LOCAL is the proxy speaking for itself: its address block is ignored.
  const bool proxied = command == kCommandProxy && family != kFamilyUnspecified;
  if (proxied) {
    const std::size_t needed = family == kFamilyInet    ? kInetAddresses
                               : family == kFamilyInet6 ? kInet6Addresses
                                                        : kUnixAddresses;
    // The block must hold 12 bytes for IPv4, 36 for IPv6 or 216 for unix paths; without this check
    // a short header would let ClientAt read past it.
    if (length < needed) {
      return Malformed("v2 length " + std::to_string(length) + " too short for its addresses");
    }
    if (family != kFamilyUnix && transport != kTransportStream) {
      return Malformed("v2 transport is not a stream");
    }
  }
  // No more than 16 + 4096 = 4112 bytes, the most a caller has to gather.
  const std::size_t size = kProxyV2FixedSize + length;
  if (bytes.size() < size) return NeedMore();
  // The TLVs after the addresses are skipped: nothing here uses them.
  const char* addresses = bytes.data() + kProxyV2FixedSize;
  if (proxied && family == kFamilyInet) {
    return Complete(size, ClientAt<asio::ip::address_v4>(addresses));
  }
  if (proxied && family == kFamilyInet6) {
    return Complete(size, ClientAt<asio::ip::address_v6>(addresses));
  }
  // LOCAL, an unspecified family and unix paths end here: complete, with no client.
  return Complete(size, std::nullopt);
}

}  // namespace

ProxyHeader ReadProxyHeader(std::string_view bytes) {
  if (StartsWith(bytes, kV1Signature)) return ReadV1(bytes);
  if (StartsWith(bytes, kV2Signature)) return ReadV2(bytes);
  // With the arguments swapped this asks whether the bytes so far are the beginning of a
  // signature: "PRO" waits for more, "PRX" is malformed at once, and no bytes at all wait too.
  if (StartsWith(kV1Signature, bytes) || StartsWith(kV2Signature, bytes)) return NeedMore();
  return Malformed("no PROXY header");
}

bool BeginsWithProxySignature(std::string_view bytes) {
  return StartsWith(bytes, kV1Signature) || StartsWith(bytes, kV2Signature);
}

}  // namespace tarsel::server
