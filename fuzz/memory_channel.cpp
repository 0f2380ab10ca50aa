/*
 * A wait reads the script to set the piece cap that the following receive obeys as it moves
 * through the stream.
 */
#include "memory_channel.h"

#include <algorithm>

namespace tarsel::fuzz {

int MemoryChannel::WaitReadable(int) {
  pieceCap_ = RECEIVE_CHUNK_SIZE;
  if (scriptAt_ >= script_.size()) return 1;
  const auto step = static_cast<unsigned char>(script_[scriptAt_++]);
  if (step == 0) return 0;
  if (step == 1) return -1;
  // Here step is 2 to 254, so the cap is 1 to 253, never 0.
  if (step != 255) pieceCap_ = std::size_t{step} - 1;
  return 1;
}

int MemoryChannel::ReceiveAppend(ByteBuffer& buffer) {
  const std::size_t left = stream_.size() - consumed_;
  if (left == 0) return 0;
  const std::size_t count = std::min(left, pieceCap_);
  buffer.append(stream_.data() + consumed_, count);
  consumed_ += count;
  // The whole buffer's length, not the piece's: 10 bytes held plus 5 received give 15.
  return static_cast<int>(buffer.size());
}

}  // namespace tarsel::fuzz
