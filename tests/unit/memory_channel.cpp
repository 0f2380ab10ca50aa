/*
 * Plays a list of pieces in order, as if a peer had sent them. A wait looks at the front piece and
 * only uses it up when it stands for silence or a failed wait; otherwise it reports readable and
 * leaves the piece for the receive that follows.
 */
#include "unit/memory_channel.h"

#include <algorithm>

namespace tarsel::testing_support {

Piece Bytes(std::string bytes) {
  return {Piece::Kind::kBytes, std::move(bytes)};
}
Piece ClosePiece() {
  return {Piece::Kind::kClose, {}};
}
Piece ReceiveFailPiece() {
  return {Piece::Kind::kReceiveFail, {}};
}
Piece SilencePiece() {
  return {Piece::Kind::kSilence, {}};
}
Piece WaitFailPiece() {
  return {Piece::Kind::kWaitFail, {}};
}

MemoryChannel::MemoryChannel(std::vector<Piece> pieces) : pieces_(pieces.begin(), pieces.end()) {}

int MemoryChannel::WaitReadable(int seconds) {
  waits_.push_back(seconds);
  // Past the script the peer is silent.
  if (pieces_.empty()) return 0;
  switch (pieces_.front().kind) {
    case Piece::Kind::kSilence:
      pieces_.pop_front();
      return 0;
    case Piece::Kind::kWaitFail:
      pieces_.pop_front();
      return -1;
    // The piece stays in front, so repeated waits give 1 until a receive takes it.
    default:
      return 1;
  }
}

int MemoryChannel::ReceiveAppend(ByteBuffer& buffer) {
  if (pieces_.empty()) return -1;
  Piece& piece = pieces_.front();
  if (piece.kind == Piece::Kind::kClose || piece.kind == Piece::Kind::kReceiveFail) {
    // Worked out before the pop, which destroys the piece that the reference names.
    const int result = piece.kind == Piece::Kind::kClose ? 0 : -1;
    pieces_.pop_front();
    return result;
  }
  const std::size_t count =
      std::min(piece.bytes.size(), static_cast<std::size_t>(RECEIVE_CHUNK_SIZE));
  buffer.append(piece.bytes.data(), count);
  // What exceeds one chunk stays in front for the next receive.
  piece.bytes.erase(0, count);
  if (piece.bytes.empty()) pieces_.pop_front();
  // The result is the buffer's whole size, not the bytes just added: 4 bytes appended to 10 give
  // 14.
  return static_cast<int>(buffer.size());
}

std::size_t MemoryChannel::pending() const {
  std::size_t count = 0;
  for (const Piece& piece : pieces_) count += piece.bytes.size();
  return count;
}

}  // namespace tarsel::testing_support
