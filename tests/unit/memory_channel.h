// A channel that plays scripted receive results instead of a socket, so that
// frame assembly can be driven piece by piece.
#ifndef TARSEL_TESTS_UNIT_MEMORY_CHANNEL_H
#define TARSEL_TESTS_UNIT_MEMORY_CHANNEL_H

#include <deque>
#include <string>
#include <vector>

#include "transport/socket_channel.h"

namespace tarsel::testing_support {

struct Piece {
  enum class Kind {
    kBytes,        // readable, then received at most 8193 bytes at a time
    kClose,        // readable, then a receive returns 0
    kReceiveFail,  // readable, then a receive returns -1
    kSilence,      // the wait times out
    kWaitFail,     // the wait fails
  };
  Kind kind = Kind::kBytes;
  std::string bytes;
};

Piece Bytes(std::string bytes);
Piece ClosePiece();
Piece ReceiveFailPiece();
Piece SilencePiece();
Piece WaitFailPiece();

class MemoryChannel : public SocketChannel {
 public:
  explicit MemoryChannel(std::vector<Piece> pieces);

  int WaitReadable(int seconds) override;
  int ReceiveAppend(ByteBuffer& buffer) override;

  // Waits asked for, with the seconds of each.
  const std::vector<int>& waits() const { return waits_; }
  // Bytes not yet received.
  std::size_t pending() const;

  // Not used by frame assembly.
  int ReceiveNew(char**) override { return -1; }
  int Receive(char*, int) override { return -1; }
  void ReceiveAll(ByteBuffer&) override {}
  int SendAll(const char*, int) override { return -1; }
  int SendBuffer(ByteBuffer&) override { return -1; }
  int SendBufferCopy(ByteBuffer) override { return -1; }
  int SendChunks(const char*, int) override { return -1; }
  int ChannelKind() override { return 0; }
  int WaitWritable(int) override { return -1; }

 private:
  std::deque<Piece> pieces_;
  std::vector<int> waits_;
};

}  // namespace tarsel::testing_support

#endif
