#include "transport/socket_channel.h"

#include <cstdint>

namespace tarsel {

SocketChannel::~SocketChannel() {
  if (socketHandle == platform::kInvalidSocket) return;
  platform::ShutdownBoth(socketHandle);
  platform::CloseSocket(socketHandle);
}

bool SocketChannel::CreateSocket() {
  socketHandle = platform::OpenStreamSocket();
  return socketHandle != platform::kInvalidSocket;
}

void SocketChannel::Disconnect() {
  if (socketHandle != platform::kInvalidSocket) platform::ShutdownBoth(socketHandle);
}

bool SocketChannel::ConnectHost(const char* host, int port) {
  std::uint32_t address = platform::ParseDottedAddress(host);
  // A host that neither parses nor resolves fails here rather than by a
  // connect to the all-ones broadcast address.
  if (address == platform::kNoAddress && !platform::ResolveIpv4(host, &address)) return false;
  if (socketHandle == platform::kInvalidSocket && !CreateSocket()) return false;
  const auto socketAddress =
      platform::MakeIpv4SocketAddress(address, static_cast<std::uint16_t>(port & 0xFFFF));
  return platform::Connect(socketHandle, platform::AsSocketAddress(socketAddress),
                           platform::kIpv4SocketAddressSize);
}

}  // namespace tarsel
