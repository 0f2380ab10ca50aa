// Reading input files and writing output files: what is sent, what is
// refused before anything is sent, and what becomes of the output file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TarselServer_c.h"
#include "api/call_sequence.h"
#include "api/input_file.h"
#include "export_calls.h"
#include "protocol/operations.h"

namespace tarsel::testing {
namespace {

// Parameter `index` (from 0) of a request frame, located by its descriptor.
std::string ParamOf(const std::string& frame, std::size_t index) {
  const ParamDescriptor descriptor = ReadParamDescriptor(frame.data(), index);
  return frame.substr(static_cast<std::size_t>(descriptor.offset),
                      static_cast<std::size_t>(descriptor.length));
}

// Past two of the 1 MiB pieces a file goes out in, and no multiple of one,
// so that piece boundaries fall inside the file, away from its ends.
std::string LargeContent() {
  std::string content((std::size_t{5} << 19) + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 >> 3);
  return content;
}

// The frame the row lays out for these arguments, built whole in memory.
std::string FrameInMemory(const ExportArgs& args) {
  const Operation& operation = *args.row.operation;
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    bytes.push_back(args.WireBytes(operation.params[i]));
  }
  std::vector<RequestParam> params;
  for (std::size_t i = 0; i < operation.paramCount; ++i) {
    params.push_back(BytesParam(bytes[i], operation.TagOf(i)));
  }
  ByteBuffer frame;
  EXPECT_EQ(BuildFrame(operation.opcode, params.data(), params.size(), frame), Failure::kNone);
  return std::string(frame.view());
}

class InputFiles : public ::testing::TestWithParam<ExportRow> {
 protected:
  TempDir dir_;
};

TEST_P(InputFiles, BytesTravelAsTheyAreOnDisk) {
  const std::string content("line\r\n\0\x80\xFF\r\nend\0", 15);
  ExportArgs args(GetParam(), dir_);
  args.inputPath = dir_.Write("binary", content);
  const std::string frame = args.SentFrame();
  ASSERT_FALSE(frame.empty());
  // Signatures carry the file first, encryptions after the companion text.
  const std::size_t fileParam = GetParam().shape == Shape::kFile ? 1 : 0;
  EXPECT_EQ(ToHex(ParamOf(frame, fileParam)), ToHex(content));
}

TEST_P(InputFiles, LargeFileGivesTheFrameBuiltInMemoryByteForByte) {
  ExportArgs args(GetParam(), dir_);
  args.inputPath = dir_.Write("large", LargeContent());
  const std::string frame = args.SentFrame();
  const std::string expected = FrameInMemory(args);
  EXPECT_EQ(frame.size(), expected.size());
  EXPECT_TRUE(frame == expected);
}

// An input file refused before the request is built: 104 with its text, and
// neither the caller's buffer nor the output file touched.
void ExpectInputRefused(const ExportRow& row, const TempDir& dir, const std::string& inputPath,
                        PKIServerHandle handle) {
  ExportArgs args(row, dir);
  args.inputPath = inputPath;
  EXPECT_EQ(args.Call(handle), RC_SEND);
  EXPECT_TRUE(args.error.Holds(ClientText(RC_SEND) + '\0'));
  EXPECT_TRUE(args.output.Untouched());
  EXPECT_EQ(ReadFile(args.outputPath), ExportArgs::kOldOutput);
}

TEST_P(InputFiles, MissingFileGives104SendsNothingAndKeepsTheConnection) {
  PeerSession session(Answer(ResponseFrame(0, "signature")));
  ExpectInputRefused(GetParam(), dir_, dir_.Path("missing"), session.handle());

  SentinelBuffer output;
  SentinelBuffer error;
  EXPECT_EQ(SOF_SignData(session.handle(), "next", output.bytes, error.bytes), RC_OK);
  EXPECT_TRUE(output.Holds(std::string("signature") + '\0'));
  const PeerConnection seen = session.Finish();
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(ParamOf(seen.frames[0], 0), "next");
}

// Larger than a frame's signed 32-bit length can carry, yet sparse, so it
// costs no disk.
TEST_P(InputFiles, FileTooLargeForAFrameGives104AndSendsNothing) {
  const std::string path = dir_.Write("huge", "");
  if (truncate(path.c_str(), 0x80000000LL) != 0) GTEST_SKIP() << "no sparse files here";
  PeerSession session({ReadAll()});
  ExpectInputRefused(GetParam(), dir_, path, session.handle());
  EXPECT_EQ(session.Finish().bytes.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FileExports, InputFiles, ::testing::ValuesIn(ExportsWithSlot('i')),
                         RowName);

class OutputFiles : public ::testing::TestWithParam<ExportRow> {
 protected:
  TempDir dir_;
};

TEST_P(OutputFiles, PathInAMissingDirectoryGives107) {
  PeerSession session(Answer(ResponseFrame(0, "cipher")));
  ExportArgs args(GetParam(), dir_);
  args.outputPath = dir_.Path("no-such-dir/out");
  EXPECT_EQ(args.Call(session.handle()), RC_FILE_OPEN);
  EXPECT_TRUE(args.error.Holds(ClientText(RC_FILE_OPEN) + '\0'));
  EXPECT_FALSE(Exists(dir_.Path("no-such-dir")));
}

// /dev/full opens but refuses every byte: a small answer fails only when the
// stream is flushed at close, a large one already in the write.
TEST_P(OutputFiles, FailedWriteGives107NeverSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string answers[] = {"abc", std::string(100000, 'x')};
  PeerSession session(
      Join({Answer(ResponseFrame(0, answers[0])), Answer(ResponseFrame(0, answers[1]))}));
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.size());
    ExportArgs args(GetParam(), dir_);
    args.outputPath = "/dev/full";
    EXPECT_EQ(args.Call(session.handle()), RC_FILE_OPEN);
    EXPECT_TRUE(args.error.Holds(ClientText(RC_FILE_OPEN) + '\0'));
  }
}

TEST_P(OutputFiles, SamePathForInputAndOutputIsReplacedByTheAnswer) {
  PeerSession session(Answer(ResponseFrame(0, std::string("answer\0\r\n", 9))));
  ExportArgs args(GetParam(), dir_);
  args.outputPath = args.inputPath;
  EXPECT_EQ(args.Call(session.handle()), RC_OK);
  EXPECT_EQ(ToHex(ReadFile(args.inputPath)), ToHex(std::string("answer\0\r\n", 9)));
  const PeerConnection seen = session.Finish();
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(ParamOf(seen.frames[0], 1), ExportArgs::kInputBytes);
}

// What a call may leave beside its output: the input and the output only.
std::vector<std::string> NamesIn(const TempDir& dir) {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(dir.Path("").c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Only a whole answer takes the output's name: a peer that stops half-way
// through it, or a refusal, leaves what was there and no temporary file,
// and the connection's next call still works.
TEST_P(OutputFiles, OnlyAWholeAnswerReplacesTheFileAndNothingElseIsLeft) {
  const std::string answer = LargeContent();
  const std::string frame = ResponseFrame(0, answer);
  struct Case {
    const char* name;
    std::vector<PeerStep> steps;
    int expected;
  };
  const Case cases[] = {
      {"closed half-way",
       {ReadFrame(), Send(frame.substr(0, frame.size() / 2)), Close()},
       RC_RECEIVE},
      {"refused", Answer(ResponseFrame(27, "refused")), 27},
  };
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over a file" : ", no file"));
      const TempDir dir;
      PeerSession session(c.steps);
      ExportArgs args(GetParam(), dir);
      if (!existing) ::unlink(args.outputPath.c_str());
      EXPECT_EQ(args.Call(session.handle()), c.expected);
      std::vector<std::string> left = {"input"};
      if (existing) left.push_back("output");
      EXPECT_EQ(NamesIn(dir), left);
      if (existing) {
        EXPECT_EQ(ReadFile(args.outputPath), ExportArgs::kOldOutput);
      }
    }
  }
  const TempDir dir;
  PeerSession session(Answer(frame));
  ExportArgs args(GetParam(), dir);
  EXPECT_EQ(args.Call(session.handle()), RC_OK);
  EXPECT_TRUE(ReadFile(args.outputPath) == answer);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"input", "output"}));
}

// The answer is on disk while it still arrives: beside the output, in a file
// only its owner may read, before the last byte has come.
TEST_P(OutputFiles, AnswerIsWrittenAsItArrives) {
  const std::string answer = LargeContent();
  const std::string frame = ResponseFrame(0, answer);
  std::vector<PeerStep> steps = {ReadFrame()};
  for (PeerStep& step : SendInPieces(frame, {frame.size() / 2}, std::chrono::milliseconds(1500))) {
    steps.push_back(std::move(step));
  }
  const TempDir dir;
  PeerSession session(steps);
  ExportArgs args(GetParam(), dir);
  ::unlink(args.outputPath.c_str());
  std::atomic<bool> done{false};
  std::uintmax_t seenSize = 0;
  mode_t seenMode = 0;
  std::thread watch([&] {
    while (!done && seenSize == 0) {
      for (const std::string& name : NamesIn(dir)) {
        struct stat info {};
        if (name != "input" && name != "output" && ::stat(dir.Path(name).c_str(), &info) == 0 &&
            info.st_size > 0) {
          seenSize = static_cast<std::uintmax_t>(info.st_size);
          seenMode = info.st_mode & 07777;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(args.Call(session.handle()), RC_OK);
  done = true;
  watch.join();
  EXPECT_GT(seenSize, 0u) << "nothing was on disk before the answer was whole";
  EXPECT_LT(seenSize, answer.size());
  EXPECT_EQ(seenMode, 0600u);
  EXPECT_TRUE(ReadFile(args.outputPath) == answer);
}

// A write that fails half-way (the file grows past what the process may
// write) keeps the old file whole, and the rest of the answer is still read,
// so the next call on the connection works.
TEST_P(OutputFiles, WriteThatFailsHalfWayKeepsTheOldFile) {
  const std::string answer = LargeContent();
  PeerSession session(Join({Answer(ResponseFrame(0, answer)), Answer(ResponseFrame(0, "next"))}));
  const TempDir dir;
  ExportArgs args(GetParam(), dir);
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  limited.rlim_cur = answer.size() / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int written = args.Call(session.handle());
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(written, RC_FILE_OPEN);
  EXPECT_TRUE(ReadFile(args.outputPath) == ExportArgs::kOldOutput) << "the old file was changed";
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"input", "output"}));
  ExportArgs next(GetParam(), dir);
  next.outputPath = args.outputPath;
  EXPECT_EQ(next.Call(session.handle()), RC_OK);
  EXPECT_EQ(ReadFile(args.outputPath), "next");
}

INSTANTIATE_TEST_SUITE_P(FileExports, OutputFiles, ::testing::ValuesIn(ExportsWithSlot('f')),
                         RowName);

// A source that reports one size and then delivers what it likes.
class LyingSource final : public ParamSource {
 public:
  LyingSource(bool measured, std::uint64_t size, bool delivers)
      : measured_(measured), size_(size), delivers_(delivers) {}
  bool Measure(std::uint64_t* length) override {
    *length = size_;
    return measured_;
  }
  bool WriteTo(char* destination, std::size_t) override {
    ++writes;
    destination[0] = 'x';
    return delivers_;
  }
  int writes = 0;

 private:
  bool measured_;
  std::uint64_t size_;
  bool delivers_;
};

TEST(BuildFrame, RefusesSourcesThatCannotFillTheFrameExactly) {
  const std::uint64_t justTooLarge = kMaxFrameLength - HeaderSize(2) - 3 + 1;
  struct Case {
    const char* what;
    LyingSource source;
    Failure result;
  } cases[] = {
      {"size unknown", LyingSource(false, 8, true), Failure::kSourceFailed},
      {"short read", LyingSource(true, 8, false), Failure::kSourceFailed},
      {"one byte past the frame limit", LyingSource(true, justTooLarge, true),
       Failure::kFrameTooLarge},
      {"past 4 GiB", LyingSource(true, (std::uint64_t{1} << 32) + 8, true),
       Failure::kFrameTooLarge},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestParam params[] = {BytesParam("abc"), SourceParam(c.source)};
    ByteBuffer frame;
    EXPECT_EQ(BuildFrame(OP_EncryptFile, params, 2, frame), c.result);
    EXPECT_EQ(frame.size(), 0u);
    // A size the frame cannot carry is refused before any memory is taken.
    if (c.result == Failure::kFrameTooLarge) {
      EXPECT_EQ(c.source.writes, 0);
      EXPECT_EQ(frame.capacity(), 0u);
    }
  }
}

TEST(BuildFrame, RefusedSourceGives104AndSendsNothing) {
  PeerSession session({ReadAll()});
  LyingSource shortRead(true, 8, false);
  LyingSource tooLarge(true, kMaxFrameLength, true);
  for (LyingSource* source : {&shortRead, &tooLarge}) {
    SentinelBuffer output;
    SentinelBuffer error;
    const RequestParam params[] = {SourceParam(*source)};
    EXPECT_EQ(
        Deliver({session.handle(), error.bytes, true, OP_SignFile, {params, std::size(params)}},
                Delivery::kBytes, output.bytes),
        RC_SEND);
    EXPECT_TRUE(error.Holds(ClientText(RC_SEND) + '\0'));
    EXPECT_TRUE(output.Untouched());
  }
  EXPECT_EQ(session.Finish().bytes.size(), 0u);
}

// A real input file, changed once its first piece has been read, as another
// program might change it while it is being sent.
class ChangingFile final : public ParamSource {
 public:
  ChangingFile(const std::string& path, std::function<void()> change, bool failLater)
      : file_(path.c_str()), change_(std::move(change)), failLater_(failLater) {}
  bool Measure(std::uint64_t* length) override { return file_.Measure(length); }
  bool WriteTo(char* destination, std::size_t size) override {
    if (pieces_++ != 0) return !failLater_ && file_.WriteTo(destination, size);
    const bool written = file_.WriteTo(destination, size);
    change_();
    return written;
  }

 private:
  InputFile file_;
  std::function<void()> change_;
  bool failLater_;
  int pieces_ = 0;
};

TEST(InputFile, ChangedWhileItIsSent) {
  TempDir dir;
  const std::string content = LargeContent();
  const std::string path = dir.Write("changing", content);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool failLater;
    int code;
  } cases[] = {
      {"shrinks", [&] { ASSERT_EQ(truncate(path.c_str(), 4), 0); }, false, RC_SEND},
      {"a later read fails", [] {}, true, RC_SEND},
      {"grows", [&] { dir.Write("changing", content + "more"); }, false, RC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("changing", content);
    PeerSession session({ReadFrame(), Send(ResponseFrame(0, "sig"))});
    ChangingFile file(path, c.change, c.failLater);
    SentinelBuffer output;
    SentinelBuffer error;
    const RequestParam params[] = {SourceParam(file)};
    EXPECT_EQ(
        Deliver({session.handle(), error.bytes, true, OP_SignFile, {params, std::size(params)}},
                Delivery::kBytes, output.bytes),
        c.code);
    SentinelBuffer next;
    SentinelBuffer nextError;
    const int nextCode = c.code == RC_OK
                             ? RC_OK
                             : SOF_SignData(session.handle(), "next", next.bytes, nextError.bytes);
    const PeerConnection seen = session.Finish();
    if (c.code == RC_OK) {
      // Sent at the size taken, the bytes it had then.
      EXPECT_TRUE(output.Holds("sig"));
      ASSERT_EQ(seen.frames.size(), 1u);
      EXPECT_TRUE(ParamOf(seen.frames[0], 0) == content);
      continue;
    }
    // The frame went out in part and can never be completed: the connection
    // is shut down, so that nothing later is read as its rest.
    EXPECT_TRUE(error.Holds(ClientText(RC_SEND) + '\0'));
    EXPECT_TRUE(output.Untouched());
    EXPECT_EQ(nextCode, RC_SEND);
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_GT(seen.bytes.size(), 0u);
    EXPECT_LT(seen.bytes.size(), content.size());
  }
}

// The peer goes away while the file is still going out.
TEST(InputFile, PeerThatStopsReadingMidFileGives104AndShutsTheConnection) {
  TempDir dir;
  const std::string path = dir.Write("sparse", "");
  ASSERT_EQ(truncate(path.c_str(), std::int64_t{64} << 20), 0);
  PeerSession session({Pause(std::chrono::milliseconds(100)), Reset()});
  SentinelBuffer output;
  SentinelBuffer error;
  EXPECT_EQ(SOF_SignFile(session.handle(), path.c_str(), output.bytes, error.bytes), RC_SEND);
  EXPECT_TRUE(error.Holds(ClientText(RC_SEND) + '\0'));
  EXPECT_TRUE(output.Untouched());
  EXPECT_EQ(SOF_SignData(session.handle(), "next", output.bytes, error.bytes), RC_SEND);
  session.Finish();
}

TEST(InputFile, FileThatShrinksAfterItsSizeWasTakenFailsTheRead) {
  TempDir dir;
  // Larger than a stdio buffer, so that the read reaches the file itself.
  const std::string content(100000, 'c');
  const std::string path = dir.Write("shrinking", content);
  InputFile file(path.c_str());
  std::uint64_t size = 0;
  ASSERT_TRUE(file.Measure(&size));
  EXPECT_EQ(size, content.size());
  ASSERT_EQ(truncate(path.c_str(), 4), 0);
  std::string destination(content.size(), '\0');
  EXPECT_FALSE(file.WriteTo(destination.data(), destination.size()));

  const std::string missingPath = dir.Path("missing");
  InputFile missing(missingPath.c_str());
  EXPECT_FALSE(missing.Measure(&size));
}

}  // namespace
}  // namespace tarsel::testing
