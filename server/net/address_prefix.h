// An address or a CIDR prefix, IPv4 or IPv6, as --proxy-from names the
// proxies whose PROXY headers are believed. An IPv4 one is held mapped into
// IPv6 (::ffff:0:0/96), so that it also holds the mapped peers of a
// dual-stack listener.
#ifndef TARSEL_SERVER_NET_ADDRESS_PREFIX_H
#define TARSEL_SERVER_NET_ADDRESS_PREFIX_H

#include <array>
#include <optional>
#include <string>

namespace tarsel::server {

// Sixteen bytes in network order.
using Ipv6Bytes = std::array<unsigned char, 16>;

struct AddressPrefix {
  Ipv6Bytes bytes{};
  // Leading bits that must match, of the 128.
  unsigned bits = 128;
};

// "ADDRESS" or "ADDRESS/BITS"; none for anything else, or for a prefix
// with bits set past its length, which would not mean what it says.
std::optional<AddressPrefix> ParseAddressPrefix(const std::string& text);

bool PrefixHolds(const AddressPrefix& prefix, const Ipv6Bytes& address);

}  // namespace tarsel::server

#endif
