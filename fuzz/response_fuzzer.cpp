// Response assembly and the three readers on a stream the fuzzer writes and
// cuts. Input: one byte picking the reader and the lengths the side accepts,
// one byte giving the length of the piece script, the script, then the bytes
// the server sends. Up to four frames are assembled one after another in one
// assembler, as frames follow one another on a connection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "connection/exchange.h"
#include "protocol/byte_order.h"
#include "protocol/frame_assembler.h"
#include "protocol/response_frame.h"

using namespace tarsel;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Each script byte cuts one piece: 254 and 255 a receive's worth, any other
// value v at most v / 2 + 1 bytes. An even value is received into the
// assembler's room, an odd one fed. With the script used up, every piece is
// a receive's worth into the room, as the client takes them.
class Pieces {
 public:
  Pieces(std::string_view script, std::string_view stream) : script_(script), stream_(stream) {}

  std::size_t consumed() const { return consumed_; }

  // False once the stream is used up: the peer has closed.
  bool AddNext(FrameAssembler& assembler) {
    const std::size_t left = stream_.size() - consumed_;
    if (left == 0) return false;
    const unsigned step =
        scriptAt_ < script_.size() ? static_cast<unsigned char>(script_[scriptAt_++]) : 254u;
    const std::size_t cap = step >= 254 ? std::size_t{RECEIVE_CHUNK_SIZE} : step / 2 + 1;
    const std::size_t count = std::min(left, cap);
    const char* piece = stream_.data() + consumed_;
    if (step % 2 == 1) {
      assembler.Feed(piece, count);
    } else {
      std::memcpy(assembler.Room(cap), piece, count);
      assembler.Commit(count);
    }
    consumed_ += count;
    return true;
  }

 private:
  std::string_view script_;
  std::string_view stream_;
  std::size_t scriptAt_ = 0;
  std::size_t consumed_ = 0;
};

// A refusal told plainly, on the bytes that came for the frame.
void CheckRefusal(const FrameAssembler& assembler, std::string_view sent, FrameLimits limits) {
  Check(sent.size() >= kLengthFieldSize && assembler.Wanted() == 0);
  const std::int64_t declared = LoadInt32(sent.data());
  Check(assembler.declared() == declared);
  const bool tooSmall = declared < static_cast<std::int64_t>(limits.smallest);
  const bool tooLarge = declared > static_cast<std::int64_t>(limits.largest);
  switch (assembler.failure()) {
    case Failure::kDeclaredTooSmall:
      Check(tooSmall);
      break;
    case Failure::kDeclaredTooLarge:
      Check(!tooSmall && tooLarge);
      break;
    case Failure::kPastTheEnd:
      Check(!tooSmall && !tooLarge && sent.size() > static_cast<std::size_t>(declared));
      Check(assembler.bytes() == sent.substr(0, assembler.bytes().size()));
      break;
    default:
      Check(false);
  }
}

// The reading rules told plainly, on the frame the reader accepted.
void CheckAgainstFrame(std::string_view frame, int code, const ByteBuffer& answer,
                       bool answerWanted) {
  Check(frame.size() >= 24);
  const auto offset1 = static_cast<std::uint32_t>(LoadInt32(frame.data() + 16));
  const auto length1 = static_cast<std::uint32_t>(LoadInt32(frame.data() + 20));
  Check(length1 <= 4 && offset1 + std::uint64_t{length1} <= frame.size());
  Check(code ==
        static_cast<int>(LoadLittleEndian(frame.data() + offset1, static_cast<int>(length1))));
  if (!answerWanted) {
    Check(answer.empty());
    return;
  }
  Check(frame.size() >= 33);
  const auto offset2 = static_cast<std::uint32_t>(LoadInt32(frame.data() + 25));
  const auto length2 = static_cast<std::uint32_t>(LoadInt32(frame.data() + 29));
  Check(offset2 + std::uint64_t{length2} <= frame.size());
  Check(answer.view() == frame.substr(offset2, length2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto choice = static_cast<unsigned char>(input[0]);
  const unsigned readerChoice = choice % 3;
  // The client's limits, a server's before an open, and the two mixed.
  const FrameLimits limitChoices[] = {{}, {24, 64}, {24, kMaxFrameLength}, {4, 64}};
  const FrameLimits limits = limitChoices[choice / 3 % 4];
  const std::size_t scriptLength =
      std::min<std::size_t>(static_cast<unsigned char>(input[1]), size - 2);
  const std::string_view script = input.substr(2, scriptLength);
  const std::string_view stream = input.substr(2 + scriptLength);

  const ResponseReader readers[] = {ReadTextResponse, ReadFailureTextResponse, ReadBytesResponse};
  Pieces pieces(script, stream);
  FrameAssembler assembler(limits);
  for (int exchange = 0; exchange < 4; ++exchange) {
    const std::size_t before = pieces.consumed();
    while (assembler.state() == FrameState::kNeedMore && pieces.AddNext(assembler)) {
    }
    const std::string_view sent = stream.substr(before, pieces.consumed() - before);
    const FrameState state = assembler.state();
    if (state == FrameState::kNeedMore) {
      Check(assembler.bytes() == sent && assembler.Wanted() > 0);
      return 0;
    }
    if (state == FrameState::kMalformed) {
      CheckRefusal(assembler, sent, limits);
      return 0;
    }
    ByteBuffer frame(std::string_view("held before"));
    assembler.TakeFrame(frame);
    Check(frame.view() == sent && LoadInt32(sent.data()) == static_cast<std::int32_t>(sent.size()));
    Check(sent.size() >= limits.smallest && sent.size() <= limits.largest);
    Check(assembler.state() == FrameState::kNeedMore && assembler.failure() == Failure::kNone &&
          assembler.bytes().empty());

    int code = -12345;
    ByteBuffer answer(std::string_view("untouched"));
    if (!readers[readerChoice](frame, code, answer)) {
      Check(code == -12345 && answer.view() == "untouched");
      continue;
    }
    CheckAgainstFrame(sent, code, answer, readerChoice != 1 || code != 0);
  }
  return 0;
}
