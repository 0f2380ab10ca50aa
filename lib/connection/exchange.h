// One request out, one whole response frame in, on a connection's channel:
// the waiting and receiving around the frame assembler.
#ifndef TARSEL_CONNECTION_EXCHANGE_H
#define TARSEL_CONNECTION_EXCHANGE_H

#include <cstdint>

#include "protocol/byte_buffer.h"
#include "protocol/failure.h"
#include "protocol/frame.h"
#include "protocol/frame_assembler.h"
#include "transport/socket_channel.h"

namespace tarsel {

constexpr int RECEIVE_WAIT_SECONDS = 15;
// What one receive takes at least room for: near a frame's end it may bring
// bytes past it, which are then refused.
constexpr int RECEIVE_CHUNK_SIZE = 8193;

// Told how far a frame has gone: bytes done and the frame's whole length,
// once for each piece sent or received, the last with done == total. A
// received frame's length is known only once its length field is in.
struct Progress {
  void (*report)(const void* context, std::uint64_t done, std::uint64_t total) = nullptr;
  const void* context = nullptr;

  void operator()(std::uint64_t done, std::uint64_t total) const {
    if (report != nullptr) report(context, done, total);
  }
};

// kSend when sending failed or took no byte for `waitSeconds`; then the
// connection is disconnected, since the rest of a half-sent frame can never
// follow. A peer that keeps taking bytes, however slowly, is never cut off.
Failure SendFrame(SocketChannel& channel, const ByteBuffer& frame,
                  int waitSeconds = RECEIVE_WAIT_SECONDS, const Progress& progress = {});
// The same for a frame laid out around `place`: the source's bytes are read
// into their place piece by piece through one buffer as the frame goes out,
// so that a file is never held whole. A read that fails before any byte went
// out leaves the connection as it was; after, it disconnects too.
Failure SendFrame(SocketChannel& channel, const ByteBuffer& frame, const SourcePlace& place,
                  int waitSeconds = RECEIVE_WAIT_SECONDS, const Progress& progress = {});

// kNone with the whole frame in `output`, or with `output` unchanged kClosed,
// kReceive, kTimeout, kSocketError, kBadPacket (the length did not come whole
// in the first piece), or the assembler's failure for a malformed frame. Each piece
// must come within `waitSeconds`. When the frame boundary is lost (a time-out, or bytes that do
// not add up to the declared length) the connection is disconnected, so that
// a late answer can never be taken for the next exchange's.
Failure ReceiveFrame(SocketChannel& channel, ByteBuffer& output,
                     int waitSeconds = RECEIVE_WAIT_SECONDS, const Progress& progress = {});
// The same into an assembler whose storage the caller chose (one that passes
// an answer on to a file): kNone with the frame complete in it.
Failure ReceiveFrame(SocketChannel& channel, FrameAssembler& assembler, int waitSeconds,
                     const Progress& progress);

}  // namespace tarsel

#endif
