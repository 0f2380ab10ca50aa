// A channel over bytes in memory whose pieces, time-outs and failures come
// from a script, so that a fuzzer chooses where a response is cut.
#ifndef TARSEL_FUZZ_MEMORY_CHANNEL_H
#define TARSEL_FUZZ_MEMORY_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/socket_channel.h"

namespace tarsel::fuzz {

// Each wait takes the next script byte: 0 is a time-out, 1 a failed wait,
// 255 a piece as large as a receive allows, and any other value v a piece of
// at most v - 1 bytes. With the script used up every piece is as large as a
// receive allows; with the stream used up the peer has closed.
class MemoryChannel final : public SocketChannel {
 public:
  MemoryChannel(std::string_view script, std::string_view stream)
      : script_(script), stream_(stream) {}

  std::size_t consumed() const { return consumed_; }

  int ReceiveNew(char**) override { return -1; }
  int Receive(char*, int) override { return -1; }
  void ReceiveAll(ByteBuffer& buffer) override { buffer.clear(); }
  int ReceiveAppend(ByteBuffer& buffer) override;
  int SendAll(const char*, int length) override { return length; }
  int SendBuffer(ByteBuffer& buffer) override { return static_cast<int>(buffer.size()); }
  int SendBufferCopy(ByteBuffer buffer) override { return static_cast<int>(buffer.size()); }
  int SendChunks(const char*, int length) override { return length; }
  int ChannelKind() override { return 1; }
  int WaitWritable(int) override { return 1; }
  int WaitReadable(int seconds) override;

 private:
  std::string_view script_;
  std::string_view stream_;
  std::size_t scriptAt_ = 0;
  std::size_t consumed_ = 0;
  std::size_t pieceCap_ = RECEIVE_CHUNK_SIZE;
};

}  // namespace tarsel::fuzz

#endif
