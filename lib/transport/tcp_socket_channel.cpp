/*
 * Passes bytes straight between the caller and the inherited socket, adding only a loop for
 * partial sends and a memory of the receive time-out.
 */
#include "transport/tcp_socket_channel.h"

namespace tarsel {

int TcpSocketChannel::SendAll(const char* data, int length) {
  int total = 0;
  // A send may take only a part: of 1000 bytes with 600 taken, the next pass sends 400 from offset
  // 600. A length of 0 sends nothing and returns 0.
  while (total != length) {
    const int sent = platform::SendSome(socketHandle, data + total, length - total);
    if (sent == platform::kSocketError) return -1;
    total += sent;
  }
  return length;
}

int TcpSocketChannel::ReceiveSome(char* buffer, int length) {
  return platform::ReceiveSome(socketHandle, buffer, length);
}

int TcpSocketChannel::ReceiveReady(char* buffer, int length) {
  return platform::ReceiveReady(socketHandle, buffer, length);
}

int TcpSocketChannel::WaitReadable(int seconds) {
  const int milliseconds = seconds * 1000;
  if (milliseconds != receiveTimeoutMs_) {
    platform::SetTimeoutOption(socketHandle, platform::Direction::kRead, milliseconds);
    receiveTimeoutMs_ = milliseconds;
  }
  return platform::WaitReady(socketHandle, platform::Direction::kRead, seconds);
}

}  // namespace tarsel
