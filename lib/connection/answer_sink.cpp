#include "connection/answer_sink.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/frame.h"
#include "protocol/response_frame.h"

namespace tarsel {

bool AnswerSink::Grow(std::size_t room, std::size_t declared) {
  const std::size_t capacity = held_.capacity();
  if (room <= capacity) return true;
  // Doubling while the frame is held, never past the declared frame; while
  // the answer streams only the head and one receive are held.
  const std::size_t ceiling = std::max(declared, room);
  held_.reserve(std::max(room, std::min(ceiling, capacity * 2)));
  return true;
}

std::size_t AnswerSink::Committed(std::size_t frameSize) {
  frameSize_ = frameSize;
  if (mode_ == Mode::kHeadPending) Decide(frameSize);
  if (mode_ == Mode::kStream) PassOn(frameSize);
  return passed_;
}

// Streams only the layout a server writes: parameter 1, the code of at most
// 4 bytes, wholly before parameter 2, the answer, within the frame.
void AnswerSink::Decide(std::size_t frameSize) {
  const std::string_view head(held_.data(), frameSize);
  if (head.size() < kMessageHeaderSize) return;
  const std::size_t headSize = HeaderSize(ReadMessageHeader(head.data()).paramCount);
  if (head.size() < headSize) return;
  FrameView view;
  mode_ = Mode::kHold;
  if (!ParseFrameHead(head, static_cast<std::size_t>(LoadInt32(head.data())), &view) ||
      !view.HasParam(1)) {
    return;
  }
  const ParamDescriptor code = view.Descriptor(0);
  const ParamDescriptor answer = view.Descriptor(1);
  codeOffset_ = static_cast<std::size_t>(code.offset);
  codeLength_ = static_cast<std::size_t>(code.length);
  answerBegin_ = static_cast<std::size_t>(answer.offset);
  answerEnd_ = answerBegin_ + static_cast<std::size_t>(answer.length);
  const bool streams = codeLength_ <= 4 && codeOffset_ + codeLength_ <= answerBegin_ &&
                       answerBegin_ >= headSize && answer.length > 0;
  if (streams) mode_ = Mode::kStream;
}

void AnswerSink::PassOn(std::size_t frameSize) {
  if (frameSize <= answerBegin_) return;
  if (!codeRead_) {
    codeRead_ = true;
    const auto code = LoadLittleEndian(held_.data() + codeOffset_, static_cast<int>(codeLength_));
    // A refusal's text is read as any response's; only an answer streams.
    if (code != 0) {
      mode_ = Mode::kHold;
      return;
    }
    if (!file_.Open()) written_ = false;
  }
  const std::size_t held = frameSize - passed_;
  const std::size_t answerHeld = std::min(frameSize, answerEnd_) - answerBegin_ - passed_;
  char* const answer = held_.data() + answerBegin_;
  Write(answer, answerHeld);
  passed_ += answerHeld;
  // Bytes after the answer stay, next to the head.
  std::memmove(answer, answer + answerHeld, held - answerBegin_ - answerHeld);
}

void AnswerSink::Write(const char* bytes, std::size_t count) {
  if (written_ && count != 0) written_ = file_.Write(bytes, count);
}

bool AnswerSink::Finish(int& serverCode, ByteBuffer& text) {
  held_.CommitAppend(frameSize_ - passed_);
  if (mode_ == Mode::kStream) {
    serverCode = 0;
    return true;
  }
  ByteBuffer answer;
  if (!ReadBytesResponse(held_, serverCode, answer)) return false;
  if (serverCode != 0) {
    text.swap(answer);
    return true;
  }
  written_ = file_.Open();
  Write(answer.data(), answer.size());
  return true;
}

}  // namespace tarsel
