/*
 * Carries the bytes through a TLS session laid over the inherited socket; StartTls comes after the
 * connect and before the first send or receive. The session can still use the socket while it
 * ends, because a derived destructor runs before the base one that closes the handle.
 */
#include "transport/tls_socket_channel.h"

namespace tarsel {

TlsSocketChannel::~TlsSocketChannel() {
  platform::EndTls(session_);
}

platform::TlsFailure TlsSocketChannel::StartTls(const char* host, int seconds) {
  platform::TlsFailure failure = platform::TlsFailure::kNone;
  session_ = platform::StartTls(socketHandle, host, seconds, &failure);
  return failure;
}

int TlsSocketChannel::SendAll(const char* data, int length) {
  return platform::TlsSendAll(session_, data, length);
}

int TlsSocketChannel::ReceiveSome(char* buffer, int length) {
  return platform::TlsReceiveSome(session_, buffer, length);
}

int TlsSocketChannel::ReceiveReady(char* buffer, int length) {
  if (!platform::TlsPending(session_)) return platform::kWouldBlock;
  return platform::TlsReceiveSome(session_, buffer, length);
}

int TlsSocketChannel::WaitReadable(int seconds) {
  if (platform::TlsPending(session_)) return 1;
  // With nothing decrypted the wait falls to the socket, so 1 then means bytes for the session,
  // which may not yet make up a whole TLS record.
  return TcpSocketChannel::WaitReadable(seconds);
}

}  // namespace tarsel
