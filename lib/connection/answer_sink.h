// A response frame whose answer goes into a file piece by piece as it
// arrives: the frame assembler's storage, holding the frame's other bytes and
// passing the answer's on, so that a large answer is never held whole.
#ifndef TARSEL_CONNECTION_ANSWER_SINK_H
#define TARSEL_CONNECTION_ANSWER_SINK_H

#include <cstddef>

#include "platform/answer_file.h"
#include "protocol/byte_buffer.h"
#include "protocol/frame_assembler.h"

namespace tarsel {

// The answer is written only once the result code before it says 0; a
// non-zero code's text, and the answer of a frame laid out otherwise (the
// code after the answer), are held and read as any response's are.
class AnswerSink final : public FrameStorage {
 public:
  // The file is opened when the answer starts, and never committed here.
  explicit AnswerSink(platform::AnswerFile& file) : file_(file) {}

  bool Grow(std::size_t room, std::size_t declared) override;
  char* data() override { return held_.data(); }
  std::size_t room() const override { return held_.capacity(); }
  std::size_t Committed(std::size_t frameSize) override;

  // Once the whole frame is in: false for one the bytes reader refuses.
  // Otherwise the server's code, and for a code other than 0 its text in
  // `text`; for 0 the answer is in the file, wholly only if written().
  bool Finish(int& serverCode, ByteBuffer& text);
  // Every byte of the answer reached the file; false once the file could
  // not be opened or a write failed, after which the rest is dropped.
  bool written() const { return written_; }

 private:
  enum class Mode { kHeadPending, kStream, kHold };

  void Decide(std::size_t frameSize);
  void PassOn(std::size_t frameSize);
  void Write(const char* bytes, std::size_t count);

  platform::AnswerFile& file_;
  ByteBuffer held_;
  Mode mode_ = Mode::kHeadPending;
  bool codeRead_ = false;
  bool written_ = true;
  std::size_t frameSize_ = 0;
  std::size_t passed_ = 0;
  std::size_t codeOffset_ = 0, codeLength_ = 0;
  std::size_t answerBegin_ = 0, answerEnd_ = 0;
};

}  // namespace tarsel

#endif
