// How tarsel::Client hands answers back: exact lengths, NUL bytes kept, the
// reference server's one trailing NUL of a bytes answer dropped.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "peer_client.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"

namespace tarsel::testing {
namespace {

// Built from the iterator range and not from a C string, so NUL bytes in an answer take part in
// the comparison; an empty answer gives "".
std::string AsString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ClientAnswers, TextAnswersKeepEveryByte) {
  // The length 6 must be given: from the literal alone the string would end at the first NUL, as
  // "ab", and the test would no longer cover the inner and the last NUL.
  const std::string answer("ab\0cd\0", 6);
  PeerClient client(Join({Answer(ResponseFrame(0, answer)), Answer(ResponseFrame(0, ""))}));
  const auto text = client->GetSignMethod();
  ASSERT_TRUE(text.ok()) << text.error().Describe();
  EXPECT_EQ(*text, answer);
  // The second scripted answer has no bytes at all. That is a success holding "", not an error.
  const auto empty = client->SignData("x");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

// `sent` goes into the response frame as it stands; `delivered` is what the caller must get from
// it with default options.
struct BytesCase {
  const char* name;
  std::string sent;
  std::string delivered;
};

// The answers each bytes operation may get, and what the caller sees.
const BytesCase kBytesCases[] = {
    {"TrailingNulDropped", std::string("ab\0cd\0", 6), std::string("ab\0cd", 5)},
    {"OnlyOneNulDropped", std::string("ab\0\0", 4), std::string("ab\0", 3)},
    {"NulAloneIsEmpty", std::string(1, '\0'), ""},
    {"EmptyStaysEmpty", "", ""},
    {"NoTrailingNulKeptWhole", "abc", "abc"},
};

using BytesCall = Result<Bytes> (*)(Client&, const std::string& inputPath);
// The lambdas capture nothing, so they convert to the plain function pointer. All take the input
// path so that one loop can drive them, though only SignFile uses it.
const std::pair<const char*, BytesCall> kBytesOperations[] = {
    {"SignFile", [](Client& c, const std::string& input) { return c.SignFile(input); }},
    {"EncryptData", [](Client& c, const std::string&) { return c.EncryptData("k", "d"); }},
    {"DecryptData", [](Client& c, const std::string&) { return c.DecryptData("k", "d"); }},
    {"PriKeyDecrypt", [](Client& c, const std::string&) { return c.PriKeyDecrypt("d"); }},
};

// Four operations times five rows make 20 exchanges, each with its own peer and client, so no row
// depends on what an earlier one left on the connection. Exactly one NUL may go: "ab\0\0" must
// come back as "ab\0", not as "ab".
TEST(ClientAnswers, BytesAnswersLoseOnlyTheServersTrailingNul) {
  const TempDir dir;
  const std::string input = dir.Write("input", "file");
  for (const auto& [operation, call] : kBytesOperations) {
    for (const BytesCase& row : kBytesCases) {
      SCOPED_TRACE(std::string(operation) + " " + row.name);
      PeerClient client(Answer(ResponseFrame(0, row.sent)));
      const auto bytes = call(*client, input);
      ASSERT_TRUE(bytes.ok()) << bytes.error().Describe();
      EXPECT_EQ(AsString(*bytes), row.delivered);
    }
  }
}

TEST(ClientAnswers, ServersThatAddNoNulGetTheirBytesWhole) {
  ClientOptions options;
  // With the option off a last NUL counts as data: "ab\0" arrives as three bytes, where the
  // default would deliver "ab".
  options.bytesAnswersEndWithNul = false;
  const std::string answer("ab\0", 3);
  PeerClient client(Answer(ResponseFrame(0, answer)), options);
  const auto bytes = client->EncryptData("k", "d");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(AsString(*bytes), answer);
}

TEST(ClientAnswers, FileAnswersAreWrittenExactlyAndOnlyOnSuccess) {
  const TempDir dir;
  const std::string input = dir.Write("input", "file");
  const std::string output = dir.Write("output", "old output");
  // The options are left at their default, yet the file must hold all 6 bytes: the dropping of a
  // last NUL applies to answers returned as bytes, not to those written to a file.
  const std::string answer("ab\0cd\0", 6);
  PeerClient client(Join({Answer(ResponseFrame(0, answer)), Answer(ResponseFrame(9, "no")),
                          Answer(ResponseFrame(0, ""))}));
  ASSERT_TRUE(client->DecryptFile("k", input, output).ok());
  EXPECT_EQ(ReadFile(output), answer);

  // The first call replaced the content, so it is put back; the failure with code 9 must then
  // leave it untouched.
  dir.Write("output", "old output");
  EXPECT_FALSE(client->EncryptFile("k", input, output).ok());
  EXPECT_EQ(ReadFile(output), "old output");

  // An empty answer is still a success and replaces the file: the 10 old bytes go and a file of
  // length zero stays. Existence is checked on its own, to tell an empty file from a missing one.
  ASSERT_TRUE(client->EncryptFile("k", input, output).ok());
  EXPECT_TRUE(Exists(output));
  EXPECT_EQ(ReadFile(output), "");
}

// The files in `dir`, by name.
std::vector<std::string> NamesIn(const TempDir& dir) {
  std::vector<std::string> names;
  // A folder that can't be opened gives an empty list, which fails the comparisons below since
  // they expect two names.
  if (DIR* folder = ::opendir(dir.Path("").c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      // Leaves out "." and "..", but a longer hidden name such as ".tmp" is listed, so a temporary
      // file of that kind left behind shows up.
      if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2) names.push_back(entry->d_name);
    }
    ::closedir(folder);
  }
  // readdir promises no order; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A peer that closes half-way through a large answer leaves the old file and
// nothing beside it; a caller's own AnswerFile gets the answer and takes its
// name only when the caller commits it.
TEST(ClientAnswers, FileAnswersCutOffLeaveNothingAndCallersCommitTheirOwn) {
  const TempDir dir;
  const std::string input = dir.Write("input", "file");
  const std::string output = dir.Write("output", "old output");
  const std::string answer(std::size_t{3} << 20, 'a');
  const std::string frame = ResponseFrame(0, answer);
  // Half of a frame of a little over 3 MiB goes out before the close, so the client has already
  // taken in part of the answer when the connection ends.
  PeerClient client(Join({{ReadFrame(), Send(frame.substr(0, frame.size() / 2)), Close()}}));
  const Status cut = client->DecryptFile("k", input, output);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().code, RC_RECEIVE);
  EXPECT_EQ(ReadFile(output), "old output");
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"input", "output"}));

  // The first peer has closed its connection, so a new one is needed: one answer for the file that
  // is dropped, one for the file that is kept.
  PeerClient second(Join({Answer(frame), Answer(frame)}));
  {
    // Never committed: while it lives the whole answer sits under the temporary name and the
    // output keeps its old content. The end of the block must remove the temporary file, which the
    // next NamesIn checks.
    AnswerFile dropped(output);
    ASSERT_TRUE(second->DecryptFileInto("k", input, dropped).ok());
    EXPECT_EQ(ReadFile(dropped.temporaryPath()).size(), answer.size());
    EXPECT_EQ(ReadFile(output), "old output");
  }
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"input", "output"}));
  // Still alive at the last NamesIn, so it is Commit, not the destructor, that must have made the
  // temporary name vanish.
  AnswerFile kept(output);
  ASSERT_TRUE(second->EncryptFileInto("k", input, kept).ok());
  ASSERT_TRUE(kept.Commit());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 3 MiB strings on a mismatch.
  EXPECT_TRUE(ReadFile(output) == answer);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"input", "output"}));
}

TEST(ClientAnswers, VerifySucceedsOnCodeZeroWithoutAnAnswer) {
  // A success response may carry the code alone.
  PeerClient client(Answer(FrameWithParams(0, {std::string(4, '\0')})));
  const Status status = client->VerifySignedDataByP7("p7");
  EXPECT_TRUE(status.ok()) << status.error().Describe();
}

TEST(ClientAnswers, LaterCallsWorkAfterAServerFailure) {
  // Code 52 fails its own call only. The client must have read that answer to its end, or the next
  // call would not find the start of the second one.
  PeerClient client(Join({Answer(ResponseFrame(52, "bad")), Answer(ResponseFrame(0, "SM4-CBC"))}));
  EXPECT_FALSE(client->VerifySignedData("c", "d", "s").ok());
  const auto method = client->GetEncryptMethod();
  ASSERT_TRUE(method.ok());
  EXPECT_EQ(*method, "SM4-CBC");
}

using Report = std::pair<std::uint64_t, std::uint64_t>;

// The reports cut into runs, each ending where done reached total.
std::vector<std::vector<Report>> Runs(const std::vector<Report>& reports) {
  // Starts with one open run; a report with done equal to total closes it and opens the next.
  // (5,10) (10,10) (4,8) (8,8) gives two runs of two. The empty run left at the end is removed, so
  // no reports give no runs, while a run that never reached its total stays as the last.
  std::vector<std::vector<Report>> runs(1);
  for (const Report& report : reports) {
    runs.back().push_back(report);
    if (report.first == report.second) runs.emplace_back();
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

// Strictly greater, so a repeated count fails too. The check for an empty run comes first because
// back() needs an element.
void ExpectClimbsTo(const std::vector<Report>& run, std::uint64_t total) {
  ASSERT_FALSE(run.empty());
  for (std::size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(run[i].second, total) << i;
    if (i != 0) {
      EXPECT_GT(run[i].first, run[i - 1].first) << i;
    }
  }
  EXPECT_EQ(run.back().first, total);
}

TEST(ClientAnswers, ProgressFollowsALargeRequestThenItsAnswer) {
  const TempDir dir;
  const std::string input = dir.Write("input", std::string((3u << 20) + 5, '\0'));
  const std::string answer = ResponseFrame(0, std::string(2u << 20, 's'));
  // The header and the one descriptor; the file's zeros follow.
  constexpr std::size_t kKept = kMessageHeaderSize + kParamDescriptorSize;
  PeerClient client(Join({{SkimFrame(kKept)},
                          SendInPieces(answer, {100000, 700000}, std::chrono::milliseconds(20)),
                          Answer(ResponseFrame(0, "sig"))}));
  std::vector<Report> reports;
  // The callback holds `reports` by reference, so the vector must outlive each call made while it
  // is set.
  client->OnProgress(
      [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
  const auto large = client->SignFile(input);
  ASSERT_TRUE(large.ok()) << large.error().Describe();
  const std::size_t afterLarge = reports.size();
  // An empty function clears the callback; the same request is then sent again and must add no
  // report.
  client->OnProgress({});
  ASSERT_TRUE(client->SignFile(input).ok());
  EXPECT_EQ(reports.size(), afterLarge) << "a cleared callback was still called";

  const PeerConnection connection = client.Finish();
  ASSERT_FALSE(connection.frames.empty());
  const std::string& head = connection.frames[0];
  ASSERT_GE(head.size(), 4u);
  // A request starts with its own length in four bytes, hence the size check before the load. That
  // length is the total the first run must climb to, so progress counts the whole frame and not
  // just the file.
  const auto requestLength = static_cast<std::uint64_t>(LoadInt32(head.data()));
  EXPECT_GT(requestLength, std::uint64_t{3u << 20});

  const auto runs = Runs(reports);
  // One run for the request and one for its answer, in that order; the second SignFile adds none.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GE(runs[0].size(), 4u) << "the file went out in one piece";
  ExpectClimbsTo(runs[0], requestLength);
  EXPECT_GE(runs[1].size(), 3u) << "the answer was reported in one piece";
  ExpectClimbsTo(runs[1], answer.size());
}

}  // namespace
}  // namespace tarsel::testing
