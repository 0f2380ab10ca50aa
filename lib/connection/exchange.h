// One request out, one whole response frame in, on a connection's channel:
// the waiting and receiving around the frame assembler.
#ifndef TARSEL_CONNECTION_EXCHANGE_H
#define TARSEL_CONNECTION_EXCHANGE_H

#include "transport/byte_buffer.h"
#include "transport/socket_channel.h"

namespace tarsel {

constexpr int RECEIVE_WAIT_SECONDS = 15;
// The most one receive takes.
constexpr int RECEIVE_CHUNK_SIZE = 8193;

constexpr int EXCHANGE_BAD_PACKET = -2;
constexpr int EXCHANGE_TIMEOUT = -3;
constexpr int EXCHANGE_SOCKET_ERROR = -4;

// The frame's length, or -1 when sending failed or took no byte for
// `waitSeconds`; then the connection is disconnected, since the rest of a
// half-sent frame can never follow. A peer that keeps taking bytes, however
// slowly, is never cut off.
int SendFrame(SocketChannel& channel, const ByteBuffer& frame,
              int waitSeconds = RECEIVE_WAIT_SECONDS);

// The frame's length with the whole frame in `output`, or 0 (closed), -1
// (receive failed), EXCHANGE_BAD_PACKET, EXCHANGE_TIMEOUT or
// EXCHANGE_SOCKET_ERROR with `output` unchanged. Each piece must come within
// `waitSeconds`. When the frame boundary is lost (a time-out, or bytes that do
// not add up to the declared length) the connection is disconnected, so that
// a late answer can never be taken for the next exchange's.
int ReceiveFrame(SocketChannel& channel, ByteBuffer& output,
                 int waitSeconds = RECEIVE_WAIT_SECONDS);

}  // namespace tarsel

#endif
