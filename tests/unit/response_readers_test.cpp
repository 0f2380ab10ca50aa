// Reading the result code and the answer out of a response, and refusing a
// response whose descriptors do not fit it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/response_readers.h"
#include "support/hex.h"
#include "support/scripted_peer.h"
#include "unit/memory_channel.h"

namespace tarsel {
namespace {

using namespace testing_support;
using tarsel::testing::FrameWithParams;
using tarsel::testing::ResponseFrame;
using testing::Hex;

// `frame` with the int32 at `at` replaced.
std::string Patched(std::string frame, std::size_t at, std::int32_t value) {
  StoreInt32(&frame[at], value);
  return frame;
}

constexpr int kBad = EXCHANGE_BAD_PACKET;
constexpr int kUntouched = 12345;

struct Outcome {
  int result;  // 1 stands for the frame's length
  int code = kUntouched;
  std::string answer;
};

struct Case {
  const char* name;
  std::string frame;
  Outcome text;     // ReadTextResponse, and ReadBytesResponse alike
  Outcome failure;  // ReadFailureTextResponse
};

std::vector<Case> Cases() {
  const std::string withNul("ab\0cd", 5);
  const std::string twoParams = ResponseFrame(7, "why");
  const Outcome bad{kBad, kUntouched, ""};
  return {
      {"code and text", ResponseFrame(0, "text"), {1, 0, "text"}, {1, 0, ""}},
      {"failure code and text", ResponseFrame(7, "why"), {1, 7, "why"}, {1, 7, "why"}},
      {"negative code", ResponseFrame(-3, "x"), {1, -3, "x"}, {1, -3, "x"}},
      {"text holding NUL", ResponseFrame(5, withNul), {1, 5, withNul}, {1, 5, withNul}},
      {"empty answer", ResponseFrame(0, ""), {1, 0, ""}, {1, 0, ""}},
      {"code of 0 bytes", FrameWithParams(1, {"", "t"}), {1, 0, "t"}, {1, 0, ""}},
      {"code of 2 bytes", FrameWithParams(1, {Hex("0501"), "t"}), {1, 261, "t"}, {1, 261, "t"}},
      {"code of 5 bytes", FrameWithParams(1, {Hex("0000000000"), "t"}), bad, bad},
      {"code 0 alone", FrameWithParams(1, {Hex("00000000")}), bad, {1, 0, ""}},
      {"code 7 alone", FrameWithParams(1, {Hex("07000000")}), bad, bad},
      {"no parameters", FrameWithParams(1, {}), bad, bad},
      {"shorter than its header", Hex("0A000000 4E00 6A8D3201"), bad, bad},
      {"descriptors beyond the frame", Hex("0F000000 4E00 6A8D3201 00000000 02"), bad, bad},
      {"answer reaching past the end", Patched(twoParams, 29, 4), bad, bad},
      {"answer starting past the end", Patched(twoParams, 25, 40), bad, bad},
      {"answer at a negative offset", Patched(twoParams, 25, -1), bad, bad},
      {"code reaching past the end", Patched(twoParams, 20, 100), bad, bad},
      {"code of negative length", Patched(twoParams, 20, -4), bad, bad},
      {"parameter count past the header",
       [] {
         std::string f = ResponseFrame(0, "");
         f[14] = 3;
         return f;
       }(),
       bad, bad},
  };
}

void Check(ResponseReader reader, const char* readerName, const Case& c, const Outcome& expected) {
  MemoryChannel channel({Bytes(c.frame)});
  int code = kUntouched;
  ByteBuffer answer(std::string_view("untouched"));
  const int result = reader(channel, code, answer, 1);
  const int expectedResult =
      expected.result == 1 ? static_cast<int>(c.frame.size()) : expected.result;
  EXPECT_EQ(result, expectedResult) << readerName << ": " << c.name;
  EXPECT_EQ(code, expected.code) << readerName << ": " << c.name;
  const std::string expectedAnswer = expected.result == 1 ? expected.answer : "untouched";
  EXPECT_EQ(std::string(answer.view()), expectedAnswer) << readerName << ": " << c.name;
}

TEST(ResponseReadersTest, Table) {
  for (const Case& c : Cases()) {
    Check(ReadTextResponse, "text", c, c.text);
    Check(ReadBytesResponse, "bytes", c, c.text);
    Check(ReadFailureTextResponse, "failure text", c, c.failure);
  }
}

TEST(ResponseReadersTest, ExchangeFailuresLeaveCodeAndAnswer) {
  const std::vector<std::vector<Piece>> failures = {{ClosePiece()},
                                                    {ReceiveFailPiece()},
                                                    {SilencePiece()},
                                                    {WaitFailPiece()},
                                                    {Bytes(Hex("010203"))}};
  for (const ResponseReader reader :
       {ReadTextResponse, ReadBytesResponse, ReadFailureTextResponse}) {
    for (const auto& pieces : failures) {
      MemoryChannel channel(pieces);
      int code = kUntouched;
      ByteBuffer answer(std::string_view("untouched"));
      EXPECT_LT(reader(channel, code, answer, 1), 1);
      EXPECT_EQ(code, kUntouched);
      EXPECT_EQ(std::string(answer.view()), "untouched");
    }
  }
}

}  // namespace
}  // namespace tarsel
