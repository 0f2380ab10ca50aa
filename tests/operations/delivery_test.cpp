// How each export hands the server's answer over: text, verify, bytes or
// file, on success, on a server failure and on a client failure.
#include <gtest/gtest.h>

#include <string>

#include "export_calls.h"

namespace tarsel::testing {
namespace {

// A NUL inside shows where a text delivery must stop and a bytes delivery
// must not.
const std::string kAnswer("ab\0cd", 5);

// The directory belongs to the fixture, so it outlives the ExportArgs whose files lie in it.
class Delivery : public ::testing::TestWithParam<ExportRow> {
 protected:
  Shape shape() const { return GetParam().shape; }
  TempDir dir_;
};

TEST_P(Delivery, SuccessPutsTheAnswerInItsPlace) {
  // Two answers on one connection: the first call gets the five bytes of kAnswer, the second an
  // empty answer.
  PeerSession session(Join({Answer(ResponseFrame(0, kAnswer)), Answer(ResponseFrame(0, ""))}));
  ExportArgs args(GetParam(), dir_);
  ASSERT_EQ(args.Call(session.handle()), RC_OK);
  EXPECT_TRUE(args.error.Untouched());
  switch (shape()) {
    case Shape::kText:
      // Text ends at the first NUL, which is delivered with it: 3 of the 5 bytes arrive.
      EXPECT_TRUE(args.output.Holds(std::string("ab\0", 3)));
      break;
    case Shape::kVerify:
      EXPECT_TRUE(args.output.Untouched());
      break;
    case Shape::kBytes:
      // Bytes arrive whole, all 5, with no terminator added after them.
      EXPECT_TRUE(args.output.Holds(kAnswer));
      break;
    case Shape::kFile:
      EXPECT_EQ(ReadFile(args.outputPath), kAnswer);
      break;
  }

  ExportArgs empty(GetParam(), dir_);
  ASSERT_EQ(empty.Call(session.handle()), RC_OK);
  EXPECT_TRUE(empty.error.Untouched());
  // An empty text still writes its terminator, while empty bytes write nothing at all.
  switch (shape()) {
    case Shape::kText:
      EXPECT_TRUE(empty.output.Holds(std::string(1, '\0')));
      break;
    case Shape::kVerify:
    case Shape::kBytes:
      EXPECT_TRUE(empty.output.Untouched());
      break;
    case Shape::kFile:
      // The constructor left old content in this file, so an empty read proves it was truncated.
      // Existence is checked apart, so that the result does not rest on how a missing file reads.
      EXPECT_TRUE(Exists(empty.outputPath));
      EXPECT_EQ(ReadFile(empty.outputPath), "");
      break;
  }
  EXPECT_EQ(session.Finish().frames.size(), 2u);
}

TEST_P(Delivery, ServerCodesPassThroughWithTheServersAnswer) {
  // Two codes outside the client's own range, then each code from RC_NO_MEMORY to RC_SOCKET_ERROR.
  // When the server sends one of the latter, the caller must still get the server's answer and not
  // the client's text for that code.
  std::vector<int> codes = {7, -5};
  for (int code = RC_NO_MEMORY; code <= RC_SOCKET_ERROR; ++code) codes.push_back(code);
  std::vector<std::vector<PeerStep>> script;
  for (const int code : codes) {
    script.push_back(Answer(ResponseFrame(code, "server " + std::to_string(code) + '\0' + "tail")));
  }
  PeerSession session(Join(std::move(script)));
  for (const int code : codes) {
    SCOPED_TRACE(code);
    const std::string answer = "server " + std::to_string(code) + '\0' + "tail";
    ExportArgs args(GetParam(), dir_);
    EXPECT_EQ(args.Call(session.handle()), code);
    // Verify exports treat a failure answer as text too, although they deliver nothing on success.
    // For code 7 the answer is 13 bytes, "server 7", a NUL and "tail", and the bytes and file
    // exports put all 13 in the error buffer.
    const bool text = shape() == Shape::kText || shape() == Shape::kVerify;
    EXPECT_TRUE(args.error.Holds(text ? AsDeliveredText(answer) : answer));
    EXPECT_TRUE(args.output.Untouched());
    EXPECT_EQ(ReadFile(args.outputPath), ExportArgs::kOldOutput);
  }
  // All calls shared one connection, so a failure reported by the server leaves it usable.
  EXPECT_EQ(session.Finish().frames.size(), codes.size());
}

TEST_P(Delivery, ClientFailureWritesOnlyTheClientText) {
  // The peer takes the request and closes without answering, so the call fails while receiving.
  PeerSession session({ReadFrame(), Close()});
  ExportArgs args(GetParam(), dir_);
  EXPECT_EQ(args.Call(session.handle()), RC_RECEIVE);
  EXPECT_TRUE(args.error.Holds(ClientText(RC_RECEIVE) + '\0'));
  EXPECT_TRUE(args.output.Untouched());
  EXPECT_EQ(ReadFile(args.outputPath), ExportArgs::kOldOutput);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, Delivery, ::testing::ValuesIn(AllExports()), RowName);

class VerifyDelivery : public ::testing::TestWithParam<ExportRow> {};

// A verify success need not carry an answer at all, and one it carries is
// dropped.
TEST_P(VerifyDelivery, SuccessWritesNothingEvenWithoutAnAnswer) {
  // The first two responses consist of a single parameter, four zero bytes and then one zero byte,
  // with no answer after it. The third is an ordinary response whose answer must not reach either
  // buffer.
  PeerSession session(Join({Answer(FrameWithParams(0, {std::string(4, '\0')})),
                            Answer(FrameWithParams(0, {std::string(1, '\0')})),
                            Answer(ResponseFrame(0, "dropped"))}));
  TempDir dir;
  for (int i = 0; i < 3; ++i) {
    // Fresh buffers in each turn, so that a write by one call cannot be blamed on another.
    ExportArgs args(GetParam(), dir);
    EXPECT_EQ(args.Call(session.handle()), RC_OK) << i;
    EXPECT_TRUE(args.error.Untouched()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(VerifyExports, VerifyDelivery,
                         ::testing::ValuesIn(ExportsOfShape(Shape::kVerify)), RowName);

}  // namespace
}  // namespace tarsel::testing
