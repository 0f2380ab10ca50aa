/*
 * Holds a connection's socket from opening to closing, for the derived transports that read and
 * write through socketHandle. ConnectHost works through the host's addresses against one deadline
 * and calls OpenFresh when the present socket cannot serve. Disconnect only ends the stream; the
 * handle is closed by the destructor, or by OpenFresh when it puts a new socket in its place.
 */
#include "transport/socket_channel.h"

#include <chrono>
#include <cstdint>

namespace tarsel {

SocketChannel::~SocketChannel() {
  if (socketHandle == platform::kInvalidSocket) return;
  platform::ShutdownBoth(socketHandle);
  platform::CloseSocket(socketHandle);
}

bool SocketChannel::CreateSocket() {
  return OpenFresh(platform::Ipv4Family());
}

bool SocketChannel::OpenFresh(int family) {
  if (socketHandle != platform::kInvalidSocket) platform::CloseSocket(socketHandle);
  socketHandle = platform::OpenStreamSocket(family);
  socketFamily_ = family;
  // The new socket has no time-out set yet, so the old value is forgotten; LimitSendStall would
  // otherwise skip the option when asked for the same seconds again.
  sendTimeoutMs_ = -1;
  return socketHandle != platform::kInvalidSocket;
}

void SocketChannel::Disconnect() {
  if (socketHandle != platform::kInvalidSocket) platform::ShutdownBoth(socketHandle);
}

bool SocketChannel::ConnectHost(const char* host, int port, int seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  const auto port16 = static_cast<std::uint16_t>(port & 0xFFFF);
  platform::SocketAddress addresses[platform::kMaxHostAddresses];
  int count = 1;
  const std::uint32_t dotted = platform::ParseDottedAddress(host);
  // A host that neither parses nor resolves fails here rather than by a
  // connect to the all-ones broadcast address.
  if (dotted != platform::kNoAddress) {
    addresses[0] = platform::MakeIpv4SocketAddress(dotted, port16);
  } else {
    count = platform::ResolveHost(host, port16, addresses);
  }
  for (int i = 0; i < count; ++i) {
    // A socket whose connect failed is fit only to be closed.
    const bool reuse =
        i == 0 && socketHandle != platform::kInvalidSocket && socketFamily_ == addresses[i].family;
    if (!reuse && !OpenFresh(addresses[i].family)) continue;
    // The addresses share one deadline: of 10 seconds, a first connect that fails after 4 leaves
    // the second about 6000 ms, and a deadline already past gives 0, not a negative wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (platform::Connect(socketHandle, addresses[i], static_cast<int>(left > 0 ? left : 0))) {
      return true;
    }
  }
  return false;
}

void SocketChannel::LimitSendStall(int seconds) {
  const int milliseconds = seconds * 1000;
  if (milliseconds == sendTimeoutMs_) return;
  platform::SetTimeoutOption(socketHandle, platform::Direction::kWrite, milliseconds);
  sendTimeoutMs_ = milliseconds;
}

}  // namespace tarsel
