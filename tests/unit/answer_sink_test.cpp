// A response whose answer goes to a file as it arrives: for every way the
// frame can be cut into two receives, the file gets exactly the answer, a
// refusal's text comes back and no file is made, and a frame laid out in
// another order is still read whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "connection/answer_sink.h"
#include "platform/answer_file.h"
#include "protocol/byte_order.h"
#include "protocol/frame_assembler.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace tarsel {
namespace {

using tarsel::testing::FrameWithParams;
using tarsel::testing::ReadFile;
using tarsel::testing::ResponseFrame;
using tarsel::testing::TempDir;

std::string CodeBytes(std::int32_t code) {
  std::string bytes(4, '\0');
  StoreLittleEndian(bytes.data(), static_cast<std::uint32_t>(code), 4);
  return bytes;
}

// The answer's parameter laid out before the code's, its descriptor second.
std::string CodeAfterAnswer(std::int32_t code, const std::string& answer) {
  std::string frame = FrameWithParams(0, {answer, CodeBytes(code)});
  const std::string first = frame.substr(15, 9);
  frame.replace(15, 9, frame.substr(24, 9));
  frame.replace(24, 9, first);
  return frame;
}

struct Outcome {
  bool read = false;
  int code = -1;
  std::string text;
  bool fileOpened = false;
  std::string file;  // after a commit, for code 0
};

Outcome Receive(const std::string& frame, std::size_t split, const std::string& path) {
  platform::AnswerFile file(path);
  AnswerSink sink(file);
  FrameAssembler assembler(FrameLimits{}, sink);
  assembler.Feed(frame.data(), split);
  assembler.Feed(frame.data() + split, frame.size() - split);
  EXPECT_EQ(assembler.state(), FrameState::kComplete);
  Outcome outcome;
  ByteBuffer text;
  outcome.read = sink.Finish(outcome.code, text);
  outcome.text = std::string(text.view());
  outcome.fileOpened = file.IsOpen();
  if (outcome.read && outcome.code == 0 && sink.written() && file.Commit()) {
    outcome.file = ReadFile(path);
  }
  return outcome;
}

TEST(AnswerSinkTest, EverySplitGivesTheAnswerOrTheRefusal) {
  const std::string answer("an\0swer\r\n with NULs\0", 21);
  const struct Case {
    const char* name;
    std::string frame;
    int code;
    std::string file;  // what the file holds for code 0
    std::string text;  // what comes back for any other
  } cases[] = {
      {"the server's layout", ResponseFrame(0, answer), 0, answer, ""},
      {"a parameter after the answer", FrameWithParams(0, {CodeBytes(0), answer, "tail"}), 0,
       answer, ""},
      {"an empty answer", ResponseFrame(0, ""), 0, "", ""},
      {"a short code", FrameWithParams(0, {std::string(2, '\0'), answer}), 0, answer, ""},
      {"the code after the answer", CodeAfterAnswer(0, answer), 0, answer, ""},
      {"a refusal", ResponseFrame(27, "no such key"), 27, "", "no such key"},
      {"a refusal after its text", CodeAfterAnswer(27, "no such key"), 27, "", "no such key"},
  };
  const TempDir folder("tarsel-sink");
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= c.frame.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      const Outcome outcome = Receive(c.frame, split, folder.Path("out"));
      ASSERT_TRUE(outcome.read);
      EXPECT_EQ(outcome.code, c.code);
      if (c.code == 0) {
        EXPECT_EQ(outcome.file, c.file);
      } else {
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_FALSE(outcome.fileOpened) << "a refusal made a file";
      }
      ::unlink(folder.Path("out").c_str());
    }
  }
}

TEST(AnswerSinkTest, FramesTheReaderRefusesAreRefusedWithoutAFile) {
  std::string outside = ResponseFrame(0, "answer");
  StoreInt32(&outside[24 + 5], 1000);  // the answer's length past the frame
  const struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"a descriptor outside the frame", outside},
      {"no answer", FrameWithParams(0, {CodeBytes(0)})},
      {"a code of 5 bytes", FrameWithParams(0, {std::string(5, '\0'), "answer"})},
  };
  const TempDir folder("tarsel-sink");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Receive(c.frame, c.frame.size() / 2, folder.Path("out"));
    EXPECT_FALSE(outcome.read);
    EXPECT_FALSE(outcome.fileOpened);
  }
}

}  // namespace
}  // namespace tarsel
