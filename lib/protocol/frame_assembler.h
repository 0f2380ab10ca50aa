// One length-prefixed frame put together from bytes as they arrive. It never
// waits and never reads: whoever owns the stream receives and feeds it.
#ifndef TARSEL_PROTOCOL_FRAME_ASSEMBLER_H
#define TARSEL_PROTOCOL_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"
#include "transport/byte_buffer.h"

namespace tarsel {

// The declared lengths a side accepts. A length is judged as soon as its four
// bytes are in, before anything is allocated for it; none is ever below the
// length field itself.
struct FrameLimits {
  std::size_t smallest = kLengthFieldSize;
  std::size_t largest = kMaxFrameLength;
};

enum class FrameStatus {
  kNeedMore,
  kComplete,
  // The three ways a frame is malformed; each is final.
  kDeclaredTooSmall,
  kDeclaredTooLarge,
  kPastTheEnd,  // more bytes came than the frame declared
};

class FrameAssembler {
 public:
  explicit FrameAssembler(FrameLimits limits = {});

  // Copies the bytes in. Bytes past the declared end are refused uncopied.
  FrameStatus Feed(const char* data, std::size_t size);
  // Room at the frame's end for `size` bytes, to receive into directly and
  // then Commit. It is allocated at once, so ask for what one receive may
  // bring, not for Wanted() of a large frame. Throws std::bad_alloc.
  char* Room(std::size_t size);
  FrameStatus Commit(std::size_t count);

  FrameStatus status() const { return status_; }
  // What is still missing: the rest of the length field until it is in, then
  // the rest of the frame. An owner that never takes more than this never
  // reads into the next frame. 0 once the frame is complete or malformed.
  std::size_t Wanted() const;
  // The length the frame declares, as the wire has it; 0 until its bytes are in.
  std::int32_t declared() const { return declared_; }
  // The frame's bytes so far, in place.
  const ByteBuffer& bytes() const { return frame_; }

  // Once complete: hands the frame over in place of what `frame` held, and
  // starts on the next frame in that storage.
  void TakeFrame(ByteBuffer& frame);

 private:
  FrameLimits limits_;
  ByteBuffer frame_;
  std::int32_t declared_ = 0;
  bool lengthIn_ = false;
  FrameStatus status_ = FrameStatus::kNeedMore;
};

}  // namespace tarsel

#endif
