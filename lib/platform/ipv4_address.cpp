/*
 * Turns a host and port into an IPv4 address held as plain bytes. ParseDottedAddress and
 * ResolveIpv4 both yield network byte order, which MakeIpv4SocketAddress expects; the port comes
 * in host order.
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

#include <cstring>

namespace tarsel::platform {

Ipv4SocketAddress MakeIpv4SocketAddress(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = addressNetworkOrder;
  // The copy below takes the size of the system's struct, so a size mismatch must stop the build.
  static_assert(sizeof in == sizeof(Ipv4SocketAddress), "sockaddr_in is 16 bytes");
  Ipv4SocketAddress address;
  std::memcpy(address.bytes, &in, sizeof in);
  return address;
}

const sockaddr* AsSocketAddress(const Ipv4SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes);
}

std::uint32_t ParseDottedAddress(const char* host) {
  return ::inet_addr(host);
}

bool ResolveIpv4(const char* host, std::uint32_t* addressNetworkOrder) {
  // getaddrinfo, unlike gethostbyname, returns memory of the caller's own,
  // so handles on other threads may resolve at the same time.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host, nullptr, &hints, &found);
#ifndef _WIN32
  // EAI_SYSTEM means the reason is in errno, so a lookup cut short by a signal is repeated.
  while (status == EAI_SYSTEM && errno == EINTR)
    status = ::getaddrinfo(host, nullptr, &hints, &found);
#endif
  // On failure the output is left unwritten; on success only the first entry is used.
  if (status != 0 || found == nullptr) return false;
  *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace tarsel::platform
