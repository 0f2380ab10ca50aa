// Reading the result code and answer out of one response frame.
#ifndef TARSEL_PROTOCOL_RESPONSE_READERS_H
#define TARSEL_PROTOCOL_RESPONSE_READERS_H

#include "protocol/exchange.h"

namespace tarsel {

// Each runs ReceiveFrame and returns its result when below 1, touching
// neither `resultCode` nor `answer`. Otherwise the frame's length, the code
// from parameter 1 and, in `answer`, exactly the bytes of parameter 2 (no
// terminator). A frame whose descriptors reach outside it, whose parameter 1
// is longer than 4 bytes, or that lacks a parameter 2 that is needed gives
// EXCHANGE_BAD_PACKET.
using ResponseReader = int (*)(SocketChannel& channel, int& resultCode, ByteBuffer& answer,
                               int waitSeconds);

int ReadTextResponse(SocketChannel& channel, int& resultCode, ByteBuffer& text,
                     int waitSeconds = RECEIVE_WAIT_SECONDS);
// The text only for a non-zero code; a code alone is enough for success.
int ReadFailureTextResponse(SocketChannel& channel, int& resultCode, ByteBuffer& text,
                            int waitSeconds = RECEIVE_WAIT_SECONDS);
int ReadBytesResponse(SocketChannel& channel, int& resultCode, ByteBuffer& bytes,
                      int waitSeconds = RECEIVE_WAIT_SECONDS);

}  // namespace tarsel

#endif
