// A response frame: parameter 1 the result code, parameter 2 the answer.
// Built by the server (and the benches' stand-in), read by the client.
#ifndef TARSEL_PROTOCOL_RESPONSE_FRAME_H
#define TARSEL_PROTOCOL_RESPONSE_FRAME_H

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/byte_buffer.h"
#include "protocol/frame.h"

namespace tarsel {

// The whole response, the answer copied into it once; with `trailingNul` a
// NUL follows the answer inside parameter 2. `opcode` is the header's, which
// no reader looks at. Throws std::bad_alloc when memory runs out or the
// answer cannot fit in a frame.
std::string BuildResponseFrame(std::int32_t opcode, std::int32_t code, std::string_view answer,
                               bool trailingNul = false);

// Where a response's answer begins: after the header, two descriptors and
// the code.
constexpr std::size_t kResponseAnswerOffset = HeaderSize(2) + 4;
// The bytes before an answer of `length` bytes (with a NUL when asked), for
// an answer that is already in place after them. Throws as above.
std::string ResponseFrameHead(std::int32_t opcode, std::int32_t code, std::size_t length);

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
