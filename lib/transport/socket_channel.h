// The library's only contact with the network: one object per connection.
#ifndef TARSEL_TRANSPORT_SOCKET_CHANNEL_H
#define TARSEL_TRANSPORT_SOCKET_CHANNEL_H

#include "platform/socket_api.h"
#include "transport/byte_buffer.h"

namespace tarsel {

constexpr int RECEIVE_CHUNK_SIZE = 8193;

// Holds one blocking IPv4 stream socket. The virtual operations keep this
// declaration order, which is their slot order.
class SocketChannel {
 public:
  SocketChannel() = default;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  virtual bool ConnectAddress(const sockaddr* address, int length);
  virtual bool ConnectHost(const char* host, int port);
  virtual ~SocketChannel() = default;
  virtual int ReceiveNew(char** received) = 0;
  virtual int Receive(char* buffer, int length) = 0;
  virtual void ReceiveAll(ByteBuffer& buffer) = 0;
  virtual int ReceiveAppend(ByteBuffer& buffer) = 0;
  virtual int SendAll(const char* data, int length) = 0;
  virtual int SendBuffer(ByteBuffer& buffer) = 0;
  virtual int SendBufferCopy(ByteBuffer buffer) = 0;
  virtual int SendChunks(const char* data, int length) = 0;
  virtual int ChannelKind() = 0;
  virtual int WaitWritable(int seconds) = 0;
  virtual int WaitReadable(int seconds) = 0;

  bool CreateSocket();
  // Ends the stream in both directions but keeps the socket until the
  // channel is destroyed, so every later send or receive fails.
  void Disconnect();

  platform::SocketHandle socketHandle = platform::kInvalidSocket;
};

class TcpSocketChannel : public SocketChannel {
 public:
  ~TcpSocketChannel() override;
  int ReceiveNew(char** received) override;
  int Receive(char* buffer, int length) override;
  void ReceiveAll(ByteBuffer& buffer) override;
  int ReceiveAppend(ByteBuffer& buffer) override;
  int SendAll(const char* data, int length) override;
  int SendBuffer(ByteBuffer& buffer) override;
  int SendBufferCopy(ByteBuffer buffer) override;
  int SendChunks(const char* data, int length) override;
  int ChannelKind() override;
  int WaitWritable(int seconds) override;
  int WaitReadable(int seconds) override;

  // Releases what ReceiveNew handed out.
  static void ReleaseReceived(char* received);

 private:
  // The time-outs last set on the socket, so that a wait sets an option only
  // when its value changes; -1 before the first.
  int receiveTimeoutMs_ = -1;
  int sendTimeoutMs_ = -1;
};

}  // namespace tarsel

#endif
