#include <cstring>
#include <memory>

#include "transport/socket_channel.h"

namespace tarsel {
namespace {
constexpr int kReceiveNewSize = 65535;
}

TcpSocketChannel::~TcpSocketChannel() {
  if (socketHandle == platform::kInvalidSocket) return;
  platform::ShutdownBoth(socketHandle);
  platform::CloseSocket(socketHandle);
  socketHandle = platform::kInvalidSocket;
}

int TcpSocketChannel::ReceiveNew(char** received) {
  if (received == nullptr) return 0;
  auto temporary = std::make_unique<char[]>(kReceiveNewSize);
  const int count = platform::ReceiveSome(socketHandle, temporary.get(), kReceiveNewSize);
  if (count > 0) {
    char* copy = new char[static_cast<std::size_t>(count) + 1]();
    std::memcpy(copy, temporary.get(), static_cast<std::size_t>(count));
    *received = copy;
  }
  return count;
}

void TcpSocketChannel::ReleaseReceived(char* received) {
  delete[] received;
}

int TcpSocketChannel::Receive(char* buffer, int length) {
  return platform::ReceiveSome(socketHandle, buffer, length);
}

void TcpSocketChannel::ReceiveAll(ByteBuffer& buffer) {
  buffer.clear();
  for (;;) {
    const std::size_t before = buffer.size();
    if (ReceiveAppend(buffer) <= 0) {
      buffer.clear();
      return;
    }
    if (buffer.size() - before != RECEIVE_CHUNK_SIZE) return;
  }
}

int TcpSocketChannel::ReceiveAppend(ByteBuffer& buffer) {
  // Straight into the buffer's free end: no temporary, no second copy.
  char* end = buffer.PrepareAppend(RECEIVE_CHUNK_SIZE);
  const int count = platform::ReceiveSome(socketHandle, end, RECEIVE_CHUNK_SIZE);
  if (count <= 0) return count;
  buffer.CommitAppend(static_cast<std::size_t>(count));
  return static_cast<int>(buffer.size());
}

int TcpSocketChannel::SendAll(const char* data, int length) {
  int total = 0;
  while (total != length) {
    const int sent = platform::SendSome(socketHandle, data + total, length - total);
    if (sent == platform::kSocketError) return -1;
    total += sent;
  }
  return length;
}

int TcpSocketChannel::SendBuffer(ByteBuffer& buffer) {
  return SendChunks(buffer.data(), static_cast<int>(buffer.size()));
}

int TcpSocketChannel::SendBufferCopy(ByteBuffer buffer) {
  return SendAll(buffer.data(), static_cast<int>(buffer.size()));
}

int TcpSocketChannel::SendChunks(const char* data, int length) {
  if (length <= 0) return 0;
  int total = 0;
  int last = 0;
  while (total < length) {
    last = platform::SendSome(socketHandle, data + total, length - total);
    if (last <= 0) return last;
    total += last;
  }
  return last;
}

int TcpSocketChannel::ChannelKind() {
  return 1;
}

namespace {
void SetTimeoutOnce(platform::SocketHandle socket, platform::Direction direction, int milliseconds,
                    int& lastSet) {
  if (milliseconds == lastSet) return;
  platform::SetTimeoutOption(socket, direction, milliseconds);
  lastSet = milliseconds;
}
}  // namespace

int TcpSocketChannel::WaitWritable(int seconds) {
  SetTimeoutOnce(socketHandle, platform::Direction::kWrite, seconds * 1000, sendTimeoutMs_);
  return platform::WaitReady(socketHandle, platform::Direction::kWrite, seconds);
}

int TcpSocketChannel::WaitReadable(int seconds) {
  SetTimeoutOnce(socketHandle, platform::Direction::kRead, seconds * 1000, receiveTimeoutMs_);
  return platform::WaitReady(socketHandle, platform::Direction::kRead, seconds);
}

}  // namespace tarsel
