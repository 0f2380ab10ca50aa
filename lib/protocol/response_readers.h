// Reading the result code and answer out of one whole response frame.
#ifndef TARSEL_PROTOCOL_RESPONSE_READERS_H
#define TARSEL_PROTOCOL_RESPONSE_READERS_H

#include "transport/byte_buffer.h"

namespace tarsel {

// Each takes the code from parameter 1 and puts exactly the bytes of
// parameter 2 (no terminator) in `answer`, cut out of the frame's own storage
// in place. False, touching neither `resultCode` nor `answer`, for a frame
// whose descriptors reach outside it, whose parameter 1 is longer than 4
// bytes, or that lacks a parameter 2 that is needed.
using ResponseReader = bool (*)(ByteBuffer& frame, int& resultCode, ByteBuffer& answer);

bool ReadTextResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& text);
// The text only for a non-zero code; a code alone is enough for success.
bool ReadFailureTextResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& text);
bool ReadBytesResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& bytes);

}  // namespace tarsel

#endif
