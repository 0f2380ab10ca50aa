#include "platform/socket_api.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace tarsel::platform {

Ipv4SocketAddress MakeIpv4SocketAddress(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = addressNetworkOrder;
  static_assert(sizeof in == sizeof(Ipv4SocketAddress), "sockaddr_in is 16 bytes");
  Ipv4SocketAddress address;
  std::memcpy(address.bytes, &in, sizeof in);
  return address;
}

const sockaddr* AsSocketAddress(const Ipv4SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes);
}

}  // namespace tarsel::platform
