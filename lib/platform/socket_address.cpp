/*
 * Builds IPv4 and IPv6 socket addresses in one fixed-size struct. MakeIpv4SocketAddress and
 * ResolveHost both go through CopyAddress, which records length and family beside the bytes and
 * writes the port. Ports come in host byte order, IPv4 addresses in network order.
 */
#include "platform/socket_api.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstring>

namespace tarsel::platform {
namespace {

// CopyAddress does not check its length: this bound and the exact lengths its callers pass keep
// the copy inside bytes.
static_assert(sizeof(sockaddr_in6) <= sizeof(SocketAddress::bytes), "room for IPv6");

SocketAddress CopyAddress(const sockaddr* address, std::size_t length, std::uint16_t port) {
  SocketAddress copy;
  std::memcpy(copy.bytes, address, length);
  copy.length = static_cast<int>(length);
  copy.family = address->sa_family;
  // The port sits at the same place in both families.
  static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port), "one port");
  // Port 443 is 0x01BB and is stored as the bytes 01 BB, whatever the machine's own order.
  const std::uint16_t networkPort = htons(port);
  std::memcpy(copy.bytes + offsetof(sockaddr_in, sin_port), &networkPort, sizeof networkPort);
  return copy;
}

}  // namespace

SocketAddress MakeIpv4SocketAddress(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = addressNetworkOrder;
  return CopyAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in, port);
}

const sockaddr* AsSocketAddress(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes);
}

int Ipv4Family() {
  return AF_INET;
}

std::uint32_t ParseDottedAddress(const char* host) {
  return ::inet_addr(host);
}

int ResolveHost(const char* host, std::uint16_t port, SocketAddress* addresses) {
  // getaddrinfo, unlike gethostbyname, returns memory of the caller's own,
  // so handles on other threads may resolve at the same time.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, the same address could come back once for each type and use up slots.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host, nullptr, &hints, &found);
#ifndef _WIN32
  while (status == EAI_SYSTEM && errno == EINTR)
    status = ::getaddrinfo(host, nullptr, &hints, &found);
#endif
  if (status != 0) return 0;
  int count = 0;
  for (const addrinfo* entry = found; entry != nullptr && count < kMaxHostAddresses;
       entry = entry->ai_next) {
    // An entry of another family or length takes no slot: IPv6, unknown, IPv4 gives a count of 2.
    const bool known = (entry->ai_family == AF_INET && entry->ai_addrlen == sizeof(sockaddr_in)) ||
                       (entry->ai_family == AF_INET6 && entry->ai_addrlen == sizeof(sockaddr_in6));
    if (known) addresses[count++] = CopyAddress(entry->ai_addr, entry->ai_addrlen, port);
  }
  ::freeaddrinfo(found);
  return count;
}

}  // namespace tarsel::platform
