/*
 * Passes each channel operation straight to the platform's plain socket calls, adding only a
 * remembered receive time-out.
 */
#include "transport/tcp_socket_channel.h"

namespace tarsel {

Failure TcpSocketChannel::SendAll(const char* data, int length) {
  return platform::SendAll(socketHandle, data, length);
}

platform::Received TcpSocketChannel::ReceiveSome(char* buffer, int length) {
  return platform::ReceiveSome(socketHandle, buffer, length);
}

platform::Received TcpSocketChannel::ReceiveReady(char* buffer, int length) {
  return platform::ReceiveReady(socketHandle, buffer, length);
}

Failure TcpSocketChannel::WaitReadable(int seconds) {
  const int milliseconds = seconds * 1000;
  // The option stays on the socket after the wait, so a repeated wait of the same length skips the
  // call; 5 seconds is kept as 5000.
  if (milliseconds != receiveTimeoutMs_) {
    platform::SetTimeoutOption(socketHandle, platform::Direction::kRead, milliseconds);
    receiveTimeoutMs_ = milliseconds;
  }
  return platform::WaitReady(socketHandle, platform::Direction::kRead, seconds);
}

}  // namespace tarsel
