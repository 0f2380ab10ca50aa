#include "transport/socket_channel.h"

#include <cstring>
#include <memory>

namespace tarsel {

bool SocketChannel::CreateSocket() {
  socketHandle = platform::OpenStreamSocket();
  return socketHandle != platform::kInvalidSocket;
}

void SocketChannel::Disconnect() {
  if (socketHandle != platform::kInvalidSocket) platform::ShutdownBoth(socketHandle);
}

bool SocketChannel::ConnectAddress(const sockaddr* address, int length) {
  if (socketHandle == platform::kInvalidSocket && !CreateSocket()) return false;
  return platform::Connect(socketHandle, address, length);
}

bool SocketChannel::ConnectHost(const char* host, int port) {
  std::uint32_t address = platform::ParseDottedAddress(host);
  // A host that neither parses nor resolves fails here rather than by a
  // connect to the all-ones broadcast address.
  if (address == platform::kNoAddress && !platform::ResolveIpv4(host, &address)) return false;
  const auto socketAddress =
      platform::MakeIpv4SocketAddress(address, static_cast<std::uint16_t>(port & 0xFFFF));
  return ConnectAddress(platform::AsSocketAddress(socketAddress), platform::kIpv4SocketAddressSize);
}

}  // namespace tarsel
