// Every allocation of an exported call, failed in turn: the call returns
// RC_NO_MEMORY with its text or succeeds, and never crashes or leaks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "TarselServer_c.h"
#include "fail_malloc.h"
#include "operation_session.h"

namespace tarsel::testing {
namespace {

// Large enough that the response is assembled over several receives and the
// buffer grows more than once.
const std::string kAnswer(20000, 's');

struct Paths {
  TempDir dir;
  std::string input = dir.Write("input", std::string(5000, 'p'));
  std::string output = dir.Path("output");
};

struct FailCase {
  const char* name;
  int (*call)(PKIServerHandle handle, const Paths& paths, char* out, char* err);
  // What a successful call leaves, checked after it.
  bool (*delivered)(const Paths& paths, const char* out);
};

const FailCase kCases[] = {
    {"SignData",
     [](PKIServerHandle h, const Paths&, char* o, char* e) { return SOF_SignData(h, "d", o, e); },
     [](const Paths&, const char* o) { return std::string(o) == kAnswer; }},
    {"EncryptData",
     [](PKIServerHandle h, const Paths&, char* o, char* e) {
       return SOF_EncryptData(h, "k", "d", o, e);
     },
     [](const Paths&, const char* o) { return std::string(o, kAnswer.size()) == kAnswer; }},
    {"EncryptFile",
     [](PKIServerHandle h, const Paths& p, char*, char* e) {
       return SOF_EncryptFile(h, "k", p.input.c_str(), p.output.c_str(), e);
     },
     [](const Paths& p, const char*) { return ReadFile(p.output) == kAnswer; }},
};

// Names the case in gtest's listings and failure messages.
void PrintTo(const FailCase& row, std::ostream* out) {
  *out << row.name;
}

class FailMalloc : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailMalloc, EveryFailedAllocationGives100OrSuccess) {
  const FailCase& row = GetParam();
  Paths paths;
  std::string output(kAnswer.size() + 1, '\0');
  std::string error(kBufferSize, '\0');
  int failures = 0;
  // One attempt more than the call makes: the last run fails nothing.
  for (long failAt = 0; failAt < 200; ++failAt) {
    SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " fails");
    PeerSession session(Answer(ResponseFrame(0, kAnswer)));
    std::fill(output.begin(), output.end(), '\0');
    std::fill(error.begin(), error.end(), '\0');
    FailMallocArm(failAt);
    const int result = row.call(session.handle(), paths, output.data(), error.data());
    const FailMallocTally tally = FailMallocDisarm();
    EXPECT_EQ(tally.live, 0) << "blocks leaked";
    if (failAt == 0) {
      EXPECT_GT(tally.attempts, 0);
    }
    if (tally.failed && result != RC_OK) {
      ++failures;
      EXPECT_EQ(result, RC_NO_MEMORY);
      EXPECT_EQ(std::string(error.c_str()), ClientText(RC_NO_MEMORY));
    } else {
      // stdio falls back to an unbuffered stream when its buffer cannot be
      // had, so some failures are absorbed.
      EXPECT_EQ(result, RC_OK) << error;
      EXPECT_TRUE(row.delivered(paths, output.data()));
    }
    if (failAt > 0 && !tally.failed) break;
    ASSERT_LT(failAt, 199) << "the call allocates without end";
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailMalloc, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

}  // namespace
}  // namespace tarsel::testing
