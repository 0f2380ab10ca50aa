// The TLS transport: the plain one's socket and waits, with the bytes
// through a TLS session of the platform's.
#ifndef TARSEL_TRANSPORT_TLS_SOCKET_CHANNEL_H
#define TARSEL_TRANSPORT_TLS_SOCKET_CHANNEL_H

#include "platform/tls_session.h"
#include "transport/tcp_socket_channel.h"

namespace tarsel {

class TlsSocketChannel : public TcpSocketChannel {
 public:
  // Ends the session before the socket closes.
  ~TlsSocketChannel() override;

  // On the connected socket: handshakes and verifies the server as `host`,
  // each wait for it lasting at most `seconds`: kNone, or a kTls failure.
  Failure StartTls(const char* host, int seconds);

  Failure SendAll(const char* data, int length) override;
  platform::Received ReceiveSome(char* buffer, int length) override;
  // Only what the session has already decrypted: the socket's own bytes are
  // the session's to read.
  platform::Received ReceiveReady(char* buffer, int length) override;
  // Ready at once when decrypted bytes wait: the socket may hold none.
  Failure WaitReadable(int seconds) override;

 private:
  platform::TlsSession* session_ = nullptr;
};

}  // namespace tarsel

#endif
