/*
 * Turns address or CIDR text into sixteen bytes and a bit count, and tests addresses against them.
 * ParseAddressPrefix accepts only bytes that Masked leaves unchanged, and PrefixHolds relies on
 * it: it masks just the address and compares the result with the stored bytes.
 */
#include "net/address_prefix.h"

#include <arpa/inet.h>

namespace tarsel::server {
namespace {

constexpr unsigned kMappedV4Bits = 96;

bool ParseBits(const std::string& text, unsigned most, unsigned* bits) {
  // Three digits at most, so the value cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > most) return false;
  *bits = value;
  return true;
}

// `address` with every bit past the first `bits` cleared.
Ipv6Bytes Masked(Ipv6Bytes address, unsigned bits) {
  for (unsigned char& byte : address) {
    const unsigned kept = bits < 8 ? bits : 8;
    // With 12 bits the first byte keeps 8 (mask 0xFF), the second 4 (0xFF00 >> 4, cut to 0xF0) and
    // the others none (0x00).
    byte &= static_cast<unsigned char>(0xFF00u >> kept);
    bits -= kept;
  }
  return address;
}

}  // namespace

std::optional<AddressPrefix> ParseAddressPrefix(const std::string& text) {
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  AddressPrefix prefix;
  unsigned most = 128;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, address.c_str(), v4) == 1) {
    prefix.bytes[10] = 0xFF;
    prefix.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) prefix.bytes[12 + i] = v4[i];
    most = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), prefix.bytes.data()) != 1) {
    return std::nullopt;
  }
  unsigned bits = most;
  if (slash != std::string::npos && !ParseBits(text.substr(slash + 1), most, &bits)) {
    return std::nullopt;
  }
  prefix.bits = most == 32 ? kMappedV4Bits + bits : bits;
  if (Masked(prefix.bytes, prefix.bits) != prefix.bytes) return std::nullopt;
  return prefix;
}

bool PrefixHolds(const AddressPrefix& prefix, const Ipv6Bytes& address) {
  return Masked(address, prefix.bits) == prefix.bytes;
}

}  // namespace tarsel::server
