// The library's only contact with the network: one object per connection.
#ifndef TARSEL_TRANSPORT_SOCKET_CHANNEL_H
#define TARSEL_TRANSPORT_SOCKET_CHANNEL_H

#include "platform/socket_api.h"

namespace tarsel {

// One blocking IPv4 or IPv6 stream socket and the operations the library runs on it.
// A transport supplies how bytes go out, come in and are waited for; the
// socket under it is made, connected, shut down and closed here, the same
// for every transport.
class SocketChannel {
 public:
  SocketChannel() = default;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;
  // Shuts the socket down and closes it, if there is one.
  virtual ~SocketChannel();

  // Every byte, in as many sends as it takes: kNone, or kSend.
  virtual Failure SendAll(const char* data, int length) = 0;
  // One receive of at most `length` bytes: some bytes, or kClosed when the
  // peer has closed, or kReceive.
  virtual platform::Received ReceiveSome(char* buffer, int length) = 0;
  // A receive of what has already arrived, up to `length`: as ReceiveSome,
  // or no bytes and no failure when nothing has.
  virtual platform::Received ReceiveReady(char* buffer, int length) = 0;
  // kNone when a receive would not block, kTimeout after `seconds` without,
  // kSocketError when the wait failed. A receive that follows gives up after
  // `seconds` too.
  virtual Failure WaitReadable(int seconds) = 0;

  // An IPv4 socket, which a connect to an IPv6 address replaces.
  bool CreateSocket();
  // Tries the host's addresses in order, each on a fresh socket of its
  // family, all within `seconds`. Dotted IPv4 text is taken as it is, with
  // no lookup. The port keeps its low 16 bits.
  bool ConnectHost(const char* host, int port, int seconds);
  // A later send that takes no byte for `seconds` fails, whatever the
  // transport, since they all write through this socket.
  void LimitSendStall(int seconds);
  // Ends the stream in both directions but keeps the socket until the
  // channel is destroyed, so every later send or receive fails.
  void Disconnect();

  platform::SocketHandle socketHandle = platform::kInvalidSocket;

 private:
  bool OpenFresh(int family);

  int socketFamily_ = 0;
  // The send time-out last set, so that it is set only when it changes.
  int sendTimeoutMs_ = -1;
};

}  // namespace tarsel

#endif
