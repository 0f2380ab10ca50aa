// The plain transport: bytes go to and come from the socket as they are.
#ifndef TARSEL_TRANSPORT_TCP_SOCKET_CHANNEL_H
#define TARSEL_TRANSPORT_TCP_SOCKET_CHANNEL_H

#include "transport/socket_channel.h"

namespace tarsel {

class TcpSocketChannel : public SocketChannel {
 public:
  Failure SendAll(const char* data, int length) override;
  platform::Received ReceiveSome(char* buffer, int length) override;
  platform::Received ReceiveReady(char* buffer, int length) override;
  Failure WaitReadable(int seconds) override;

 private:
  // The receive time-out last set on the socket, so that a wait sets the
  // option only when its value changes; -1 before the first.
  int receiveTimeoutMs_ = -1;
};

}  // namespace tarsel

#endif
