/*
 * Turns one response frame from a channel into a result code and the answer that comes with it.
 * The public readers share one routine and differ only in whether a zero code must also bring an
 * answer. Both outputs stay as they were unless the whole frame passes its checks.
 */
#include "protocol/response_readers.h"

#include "protocol/byte_order.h"
#include "protocol/frame.h"

namespace tarsel {
namespace {

enum class AnswerNeed { kAlways, kOnFailure };

int ReadResponse(SocketChannel& channel, int& resultCode, ByteBuffer& answer, int waitSeconds,
                 AnswerNeed need) {
  ByteBuffer frame;
  const int length = ReceiveFrame(channel, frame, waitSeconds);
  // Zero or a negative length is ReceiveFrame's own outcome and goes to the caller unchanged.
  if (length < 1) return length;

  FrameView view;
  if (!ParseFrame(frame.view(), &view) || !view.HasParam(0)) return EXCHANGE_BAD_PACKET;
  const std::string_view codeBytes = view.Param(0);
  if (codeBytes.size() > 4) return EXCHANGE_BAD_PACKET;
  const auto code =
      static_cast<int>(LoadLittleEndian(codeBytes.data(), static_cast<int>(codeBytes.size())));

  // Under kOnFailure a zero code passes without a second parameter; a code of 5 without one is a
  // bad packet.
  const bool wantAnswer = need == AnswerNeed::kAlways || code != 0;
  if (wantAnswer && !view.HasParam(1)) return EXCHANGE_BAD_PACKET;
  if (wantAnswer) {
    // Copied out first, since KeepRange changes the bytes that view looks at.
    const ParamDescriptor descriptor = view.Descriptor(1);
    // The frame becomes the answer in place: a large answer is held once.
    frame.KeepRange(static_cast<std::size_t>(descriptor.offset),
                    static_cast<std::size_t>(descriptor.length));
    answer.swap(frame);
  } else {
    answer.clear();
  }
  resultCode = code;
  return length;
}

}  // namespace

int ReadTextResponse(SocketChannel& channel, int& resultCode, ByteBuffer& text, int waitSeconds) {
  return ReadResponse(channel, resultCode, text, waitSeconds, AnswerNeed::kAlways);
}

int ReadFailureTextResponse(SocketChannel& channel, int& resultCode, ByteBuffer& text,
                            int waitSeconds) {
  return ReadResponse(channel, resultCode, text, waitSeconds, AnswerNeed::kOnFailure);
}

int ReadBytesResponse(SocketChannel& channel, int& resultCode, ByteBuffer& bytes, int waitSeconds) {
  return ReadResponse(channel, resultCode, bytes, waitSeconds, AnswerNeed::kAlways);
}

}  // namespace tarsel
