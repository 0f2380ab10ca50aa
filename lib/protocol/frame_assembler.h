// One length-prefixed frame put together from bytes as they arrive. It never
// waits and never reads: whoever owns the stream receives and feeds it.
#ifndef TARSEL_PROTOCOL_FRAME_ASSEMBLER_H
#define TARSEL_PROTOCOL_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/byte_buffer.h"
#include "protocol/failure.h"
#include "protocol/frame.h"

namespace tarsel {

// The declared lengths a side accepts. A length is judged as soon as its four
// bytes are in, before anything is allocated for it; none is ever below the
// length field itself.
struct FrameLimits {
  std::size_t smallest = kLengthFieldSize;
  std::size_t largest = kMaxFrameLength;
};

// How far a frame has come. Malformed is final, and failure() says how:
// kDeclaredTooSmall, kDeclaredTooLarge, or kPastTheEnd when more bytes came
// than the frame declared.
enum class FrameState { kNeedMore, kComplete, kMalformed };

// Where an assembler keeps a frame's bytes. Its own storage is a ByteBuffer;
// an owner with memory rules of its own (a shared budget, mapped pages) gives
// the assembler one of its own.
class FrameStorage {
 public:
  // Room for `room` bytes in all from data() on, the bytes there kept. The
  // frame declares `declared` bytes once its length is in (0 before), and
  // needs no room past that and one receive. False, with nothing changed,
  // when the room cannot be had; may throw std::bad_alloc.
  virtual bool Grow(std::size_t room, std::size_t declared) = 0;
  virtual char* data() = 0;
  virtual std::size_t room() const = 0;
  // Told the frame's length so far after each commit that leaves it sound.
  // Returns how many of those bytes, from the frame's front, it has passed on
  // (to a file) and no longer holds; the bytes it still holds follow one
  // another from data() on, and the next ones go after them. A storage passes
  // nothing on before the length field is in.
  virtual std::size_t Committed(std::size_t /*frameSize*/) { return 0; }

 protected:
  ~FrameStorage() = default;
};

class FrameAssembler {
 public:
  explicit FrameAssembler(FrameLimits limits = {});
  // The frames go into `storage`, which must outlive the assembler.
  FrameAssembler(FrameLimits limits, FrameStorage& storage);
  FrameAssembler(const FrameAssembler&) = delete;
  FrameAssembler& operator=(const FrameAssembler&) = delete;

  // For the frames whose length has not yet come.
  void SetLimits(FrameLimits limits);

  // Copies the bytes in. Bytes past the declared end are refused uncopied;
  // so are those a storage has no room for, which Wanted() still counts.
  FrameState Feed(const char* data, std::size_t size);
  // Room at the frame's end for `size` bytes, to receive into directly and
  // then Commit. It is allocated at once, so ask for what one receive may
  // bring, not for Wanted() of a large frame. Null when the storage has no
  // room for them; the assembler's own throws std::bad_alloc instead.
  char* Room(std::size_t size);
  FrameState Commit(std::size_t count);

  FrameState state() const { return state_; }
  // Why the frame is malformed; kNone while it is not.
  Failure failure() const { return failure_; }
  // What is still missing: the rest of the length field until it is in, then
  // the rest of the frame. An owner that never takes more than this never
  // reads into the next frame. 0 once the frame is complete or malformed.
  std::size_t Wanted() const;
  // The length the frame declares, as the wire has it; 0 until its bytes are in.
  std::int32_t declared() const { return declared_; }
  // The frame's bytes so far that the storage holds, in place: all of them
  // unless it passes some on.
  std::string_view bytes() const { return {storage_->data(), size_ - passed_}; }
  // The frame's length so far, the bytes passed on included.
  std::size_t size() const { return size_; }
  std::size_t room() const { return storage_->room(); }

  // Once complete, with the assembler's own storage: hands the frame over in
  // place of what `frame` held, and starts on the next frame in that storage.
  void TakeFrame(ByteBuffer& frame);
  // Starts on the next frame in the same storage, whatever became of this one.
  void Restart();

 private:
  FrameState Malformed(Failure failure);

  class OwnStorage final : public FrameStorage {
   public:
    bool Grow(std::size_t room, std::size_t declared) override;
    char* data() override { return buffer.data(); }
    std::size_t room() const override { return buffer.capacity(); }

    // Its size stays 0: the assembler counts the bytes.
    ByteBuffer buffer;
  };

  FrameLimits limits_;
  OwnStorage own_;
  FrameStorage* storage_ = &own_;
  std::size_t size_ = 0;
  std::size_t passed_ = 0;
  std::int32_t declared_ = 0;
  bool lengthIn_ = false;
  FrameState state_ = FrameState::kNeedMore;
  Failure failure_ = Failure::kNone;
};

}  // namespace tarsel

#endif
