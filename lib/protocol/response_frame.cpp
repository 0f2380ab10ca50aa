#include "protocol/response_frame.h"

#include <new>

#include "protocol/byte_order.h"
#include "protocol/frame.h"

namespace tarsel {
namespace {

// Only the answer's length, so that the frame is laid out around its place
// and the answer is copied once, into the response.
class AnswerPlace final : public ParamSource {
 public:
  explicit AnswerPlace(std::uint64_t length) : length_(length) {}
  bool Measure(std::uint64_t* length) override {
    *length = length_;
    return true;
  }
  bool WriteTo(char*, std::size_t) override { return false; }

 private:
  std::uint64_t length_;
};

enum class AnswerNeed { kAlways, kOnFailure };

bool ReadResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& answer, AnswerNeed need) {
  FrameView view;
  if (!ParseFrame(frame.view(), &view) || !view.HasParam(0)) return false;
  const std::string_view codeBytes = view.Param(0);
  if (codeBytes.size() > 4) return false;
  const auto code =
      static_cast<int>(LoadLittleEndian(codeBytes.data(), static_cast<int>(codeBytes.size())));

  const bool wantAnswer = need == AnswerNeed::kAlways || code != 0;
  if (wantAnswer && !view.HasParam(1)) return false;
  if (wantAnswer) {
    const ParamDescriptor descriptor = view.Descriptor(1);
    // The frame becomes the answer in place: a large answer is held once.
    frame.KeepRange(static_cast<std::size_t>(descriptor.offset),
                    static_cast<std::size_t>(descriptor.length));
    answer.swap(frame);
  } else {
    answer.clear();
  }
  resultCode = code;
  return true;
}

}  // namespace

std::string ResponseFrameHead(std::int32_t opcode, std::int32_t code, std::size_t length) {
  AnswerPlace place(length);
  const RequestParam params[] = {IntegerParam(code), SourceParam(place)};
  ByteBuffer around;
  SourcePlace answerPlace;
  if (LayOutFrame(opcode, params, 2, around, answerPlace) != Failure::kNone) {
    throw std::bad_alloc();
  }
  // The answer is the last parameter: nothing of the frame comes after it.
  return std::string(around.data(), answerPlace.offset);
}

std::string BuildResponseFrame(std::int32_t opcode, std::int32_t code, std::string_view answer,
                               bool trailingNul) {
  const std::size_t length = answer.size() + (trailingNul ? 1 : 0);
  std::string frame = ResponseFrameHead(opcode, code, length);
  frame.reserve(frame.size() + length);
  frame.append(answer);
  if (trailingNul) frame.push_back('\0');
  return frame;
}

bool ReadTextResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& text) {
  return ReadResponse(frame, resultCode, text, AnswerNeed::kAlways);
}

bool ReadFailureTextResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& text) {
  return ReadResponse(frame, resultCode, text, AnswerNeed::kOnFailure);
}

bool ReadBytesResponse(ByteBuffer& frame, int& resultCode, ByteBuffer& bytes) {
  return ReadResponse(frame, resultCode, bytes, AnswerNeed::kAlways);
}

}  // namespace tarsel
