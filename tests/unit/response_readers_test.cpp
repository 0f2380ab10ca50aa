// Reading the result code and the answer out of a response, and refusing a
// response whose descriptors do not fit it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/operations.h"
#include "protocol/response_frame.h"
#include "support/hex.h"
#include "support/scripted_peer.h"

namespace tarsel {
namespace {

using tarsel::testing::FrameWithParams;
using tarsel::testing::ResponseFrame;
using testing::Hex;

// `frame` with the int32 at `at` replaced.
std::string Patched(std::string frame, std::size_t at, std::int32_t value) {
  // The caller must leave at least four bytes from `at` to the end of the frame, as nothing is
  // checked here.
  StoreInt32(&frame[at], value);
  return frame;
}

// Set before each read; finding it afterwards shows that a refused response left the code alone.
constexpr int kUntouched = 12345;

struct Outcome {
  bool read;
  int code = kUntouched;
  std::string answer;
};

struct Case {
  const char* name;
  std::string frame;
  Outcome text;     // ReadTextResponse, and ReadBytesResponse alike
  // Differs from `text` when the code is 0: the answer then comes out empty, and a frame without a
  // second parameter is accepted. Any other code needs its text.
  Outcome failure;  // ReadFailureTextResponse
};

std::vector<Case> Cases() {
  // The explicit length keeps the NUL and what follows; without it the string would end after
  // "ab".
  const std::string withNul("ab\0cd", 5);
  // With two parameters the data starts at 15 + 2 * 9 = 33: the code at 33, "why" at 37, the end
  // at 40. The code's length sits at 20, the answer's offset at 25 and its length at 29. Patching
  // that length to 4 makes the answer end at 41, one byte too far.
  const std::string twoParams = ResponseFrame(7, "why");
  // For every refusal; Check ignores the empty answer here and expects the output to keep its old
  // text.
  const Outcome bad{false, kUntouched, ""};
  return {
      {"code and text", ResponseFrame(0, "text"), {true, 0, "text"}, {true, 0, ""}},
      {"failure code and text", ResponseFrame(7, "why"), {true, 7, "why"}, {true, 7, "why"}},
      {"negative code", ResponseFrame(-3, "x"), {true, -3, "x"}, {true, -3, "x"}},
      {"text holding NUL", ResponseFrame(5, withNul), {true, 5, withNul}, {true, 5, withNul}},
      {"empty answer", ResponseFrame(0, ""), {true, 0, ""}, {true, 0, ""}},
      {"code of 0 bytes", FrameWithParams(1, {"", "t"}), {true, 0, "t"}, {true, 0, ""}},
      {"code of 2 bytes",
       FrameWithParams(1, {Hex("0501"), "t"}),
       {true, 261, "t"},
       {true, 261, "t"}},
      {"code of 5 bytes", FrameWithParams(1, {Hex("0000000000"), "t"}), bad, bad},
      {"code 0 alone", FrameWithParams(1, {Hex("00000000")}), bad, {true, 0, ""}},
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
         // Byte 14 is the parameter count. Three descriptors would end at 15 + 27 = 42, beyond
         // this frame's 37 bytes.
         f[14] = 3;
         return f;
       }(),
       bad, bad},
  };
}

void Check(ResponseReader reader, const char* readerName, const Case& c, const Outcome& expected) {
  ByteBuffer frame(c.frame);
  int code = kUntouched;
  // Filled beforehand, so that a success must replace the old text rather than add to it, and a
  // refusal must keep it.
  ByteBuffer answer(std::string_view("untouched"));
  EXPECT_EQ(reader(frame, code, answer), expected.read) << readerName << ": " << c.name;
  EXPECT_EQ(code, expected.code) << readerName << ": " << c.name;
  const std::string expectedAnswer = expected.read ? expected.answer : "untouched";
  EXPECT_EQ(std::string(answer.view()), expectedAnswer) << readerName << ": " << c.name;
}

TEST(ResponseReadersTest, Table) {
  for (const Case& c : Cases()) {
    // The text and bytes readers share one expected outcome, so any difference between them fails
    // here.
    Check(ReadTextResponse, "text", c, c.text);
    Check(ReadBytesResponse, "bytes", c, c.text);
    Check(ReadFailureTextResponse, "failure text", c, c.failure);
  }
}

// The builder against the scripted peer's frames, which are laid out by hand
// apart from the library; the header's opcode is the caller's.
TEST(ResponseFrameTest, BuildsTheFramesThePeerSends) {
  const std::string withNul("a\0b", 3);
  const struct {
    std::int32_t code;
    std::string_view answer;
  } rows[] = {{0, ""}, {0, "text"}, {7, "why"}, {-3, withNul}};
  for (const auto& row : rows) {
    EXPECT_EQ(testing::ToHex(BuildResponseFrame(0, row.code, row.answer)),
              testing::ToHex(ResponseFrame(row.code, row.answer)))
        << row.code;
    const std::string ended = std::string(row.answer) + '\0';
    EXPECT_EQ(testing::ToHex(BuildResponseFrame(0, row.code, row.answer, true)),
              testing::ToHex(ResponseFrame(row.code, ended)))
        << row.code << " with its NUL";
  }
  EXPECT_EQ(LoadInt32(BuildResponseFrame(OP_SignData, 0, "x").data() + 10), OP_SignData);
}

}  // namespace
}  // namespace tarsel
