/*
 * Runs the channel's reads and writes through a TLS session on the inherited socket. StartTls has
 * to come after the connect and before the first transfer, because the other methods use the
 * session it stores.
 */
#include "transport/tls_socket_channel.h"

namespace tarsel {

TlsSocketChannel::~TlsSocketChannel() {
  platform::EndTls(session_);
}

Failure TlsSocketChannel::StartTls(const char* host, int seconds) {
  Failure failure = Failure::kNone;
  session_ = platform::StartTls(socketHandle, host, seconds, &failure);
  return failure;
}

Failure TlsSocketChannel::SendAll(const char* data, int length) {
  return platform::TlsSendAll(session_, data, length);
}

platform::Received TlsSocketChannel::ReceiveSome(char* buffer, int length) {
  return platform::TlsReceiveSome(session_, buffer, length);
}

platform::Received TlsSocketChannel::ReceiveReady(char* buffer, int length) {
  if (!platform::TlsPending(session_)) return {};
  return platform::TlsReceiveSome(session_, buffer, length);
}

Failure TlsSocketChannel::WaitReadable(int seconds) {
  if (platform::TlsPending(session_)) return Failure::kNone;
  // With nothing decrypted, readiness can only come from new bytes on the socket.
  return TcpSocketChannel::WaitReadable(seconds);
}

}  // namespace tarsel
