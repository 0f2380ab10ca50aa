// Response assembly and the three readers on a stream the fuzzer writes and
// cuts. Input: one byte picking the reader, one byte giving the length of
// the piece script, the script, then the bytes the server sends. Up to four
// exchanges run on one stream, as frames follow one another on a connection.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "memory_channel.h"
#include "protocol/byte_order.h"
#include "protocol/response_readers.h"

using namespace tarsel;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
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
  const unsigned readerChoice = static_cast<unsigned char>(input[0]) % 3;
  const std::size_t scriptLength =
      std::min<std::size_t>(static_cast<unsigned char>(input[1]), size - 2);
  const std::string_view script = input.substr(2, scriptLength);
  const std::string_view stream = input.substr(2 + scriptLength);

  const ResponseReader readers[] = {ReadTextResponse, ReadFailureTextResponse, ReadBytesResponse};
  fuzz::MemoryChannel channel(script, stream);
  for (int exchange = 0; exchange < 4; ++exchange) {
    const std::size_t before = channel.consumed();
    int code = -12345;
    ByteBuffer answer(std::string_view("untouched"));
    const int result = readers[readerChoice](channel, code, answer, 15);
    if (result < 1) {
      Check(result >= EXCHANGE_SOCKET_ERROR);
      Check(code == -12345 && answer.view() == "untouched");
      return 0;
    }
    const std::string_view frame = stream.substr(before, channel.consumed() - before);
    Check(static_cast<std::size_t>(result) == frame.size());
    Check(LoadInt32(frame.data()) == result);
    CheckAgainstFrame(frame, code, answer, readerChoice != 1 || code != 0);
  }
  return 0;
}
