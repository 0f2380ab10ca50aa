#include "connection/exchange.h"

#include <algorithm>
#include <cstring>

#include "protocol/frame_assembler.h"

namespace tarsel {
namespace {

// Large enough that a send costs little beside the bytes it moves, small
// enough to be nothing beside the file.
constexpr std::size_t kSendPieceSize = std::size_t{1} << 20;

// Gathers a frame's bytes in one buffer and sends it each time it is full,
// so that a small frame still goes out in one send.
class PieceSender {
 public:
  PieceSender(SocketChannel& channel, std::size_t total, const Progress& progress)
      : channel_(channel), total_(total), progress_(progress) {
    piece_.resize(std::min(total, kSendPieceSize));
  }

  bool Put(const char* bytes, std::size_t count) {
    return Fill(count, [&](char* room, std::size_t size) {
      std::memcpy(room, bytes, size);
      bytes += size;
      return true;
    });
  }
  bool PutFrom(ParamSource& source, std::size_t count) {
    return Fill(count, [&](char* room, std::size_t size) { return source.WriteTo(room, size); });
  }
  bool Flush() {
    if (used_ == 0) return true;
    started_ = true;
    const int length = static_cast<int>(used_);
    used_ = 0;
    if (channel_.SendAll(piece_.data(), length) != Failure::kNone) return false;
    sent_ += static_cast<std::size_t>(length);
    progress_(sent_, total_);
    return true;
  }
  // Some bytes may have reached the peer.
  bool started() const { return started_; }

 private:
  template <typename Writer>
  bool Fill(std::size_t count, Writer write) {
    while (count != 0) {
      const std::size_t size = std::min(count, piece_.size() - used_);
      if (!write(piece_.data() + used_, size)) return false;
      used_ += size;
      count -= size;
      if (used_ == piece_.size() && !Flush()) return false;
    }
    return true;
  }

  SocketChannel& channel_;
  const std::size_t total_;
  const Progress& progress_;
  ByteBuffer piece_;
  std::size_t used_ = 0;
  std::size_t sent_ = 0;
  bool started_ = false;
};

// A whole chunk's room even near the frame's end, so that bytes beyond it
// show up here rather than in the next exchange; more when more is missing,
// but never past what has arrived so far, so that the room grows with the
// bytes rather than with what a peer declares.
std::size_t ReceiveSize(const FrameAssembler& assembler) {
  constexpr auto kChunk = static_cast<std::size_t>(RECEIVE_CHUNK_SIZE);
  const std::size_t grown = std::max(assembler.bytes().size(), kSendPieceSize);
  return std::max(kChunk, std::min(assembler.Wanted(), grown));
}

}  // namespace

Failure SendFrame(SocketChannel& channel, const ByteBuffer& frame, int waitSeconds,
                  const Progress& progress) {
  channel.LimitSendStall(waitSeconds);
  if (channel.SendAll(frame.data(), static_cast<int>(frame.size())) != Failure::kNone) {
    channel.Disconnect();
    return Failure::kSend;
  }
  progress(frame.size(), frame.size());
  return Failure::kNone;
}

Failure SendFrame(SocketChannel& channel, const ByteBuffer& frame, const SourcePlace& place,
                  int waitSeconds, const Progress& progress) {
  if (place.source == nullptr) return SendFrame(channel, frame, waitSeconds, progress);
  channel.LimitSendStall(waitSeconds);
  const std::size_t total = frame.size() + place.length;
  PieceSender sender(channel, total, progress);
  if (sender.Put(frame.data(), place.offset) && sender.PutFrom(*place.source, place.length) &&
      sender.Put(frame.data() + place.offset, frame.size() - place.offset) && sender.Flush()) {
    return Failure::kNone;
  }
  if (sender.started()) channel.Disconnect();
  return Failure::kSend;
}

Failure ReceiveFrame(SocketChannel& channel, ByteBuffer& output, int waitSeconds,
                     const Progress& progress) {
  FrameAssembler assembler;
  const Failure received = ReceiveFrame(channel, assembler, waitSeconds, progress);
  if (received == Failure::kNone) assembler.TakeFrame(output);
  return received;
}

Failure ReceiveFrame(SocketChannel& channel, FrameAssembler& assembler, int waitSeconds,
                     const Progress& progress) {
  for (bool first = true;; first = false) {
    const Failure ready = channel.WaitReadable(waitSeconds);
    if (ready == Failure::kTimeout) channel.Disconnect();
    if (ready != Failure::kNone) return ready;
    // The receive the wait has made safe, then whatever else has arrived,
    // until the kernel holds no more; only then the next wait.
    for (bool waited = true;; waited = false) {
      const std::size_t size = ReceiveSize(assembler);
      char* room = assembler.Room(size);
      const platform::Received received = waited
                                              ? channel.ReceiveSome(room, static_cast<int>(size))
                                              : channel.ReceiveReady(room, static_cast<int>(size));
      if (received.failure != Failure::kNone) return received.failure;
      if (received.count == 0) break;
      const FrameState state = assembler.Commit(static_cast<std::size_t>(received.count));
      if (state == FrameState::kMalformed) {
        channel.Disconnect();
        return assembler.failure();
      }
      if (assembler.declared() > 0) {
        progress(assembler.size(), static_cast<std::uint64_t>(assembler.declared()));
      }
      if (state == FrameState::kComplete) return Failure::kNone;
      // The length has always had to come whole in the first piece.
      if (first && waited && static_cast<std::size_t>(received.count) < kLengthFieldSize) {
        channel.Disconnect();
        return Failure::kBadPacket;
      }
    }
  }
}

}  // namespace tarsel
