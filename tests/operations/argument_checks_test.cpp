// The order of every export's argument checks, and that a refused call
// sends nothing and opens no file.
#include <gtest/gtest.h>

#include "export_calls.h"

namespace tarsel::testing {
namespace {

class ArgumentChecks : public ::testing::TestWithParam<ExportRow> {
 protected:
  // Each ExportArgs built on this directory writes "input" and "output" afresh, so a test may
  // build several in turn and each starts from the same two files.
  TempDir dir_;
};

TEST_P(ArgumentChecks, NullHandleComesBeforeEveryOtherCheck) {
  const ExportRow& row = GetParam();
  const int slots = static_cast<int>(row.slots.size());
  ExportArgs args(row, dir_);
  // An input file that does not exist: were it opened first, the code would
  // be 104.
  args.inputPath = dir_.Path("missing");
  EXPECT_EQ(args.Call(nullptr), RC_NULL_HANDLE);
  EXPECT_TRUE(args.error.Holds(ClientText(RC_NULL_HANDLE) + '\0'));

  // Now every pointer is bad as well as the handle. SlotsOf ends each row's slots with 'e', so the
  // vector is never empty and back() is the error buffer.
  std::vector<char*> nulls(static_cast<std::size_t>(slots), nullptr);
  SentinelBuffer error;
  nulls.back() = error.bytes;
  EXPECT_EQ(row.call(nullptr, nulls.data(), args.integer), RC_NULL_HANDLE);
  EXPECT_TRUE(error.Holds(ClientText(RC_NULL_HANDLE) + '\0'));

  // With no error buffer either, the return code is the one thing left to report through.
  nulls.back() = nullptr;
  EXPECT_EQ(row.call(nullptr, nulls.data(), args.integer), RC_NULL_HANDLE);
  EXPECT_EQ(ReadFile(args.outputPath), ExportArgs::kOldOutput);
}

TEST_P(ArgumentChecks, EachNullPointerGives106AndSendsNothing) {
  const ExportRow& row = GetParam();
  const int slots = static_cast<int>(row.slots.size());
  // One peer serves the whole loop, so the check after it covers the calls for all slots together.
  PeerSession session({ReadAll()});
  for (int slot = 0; slot < slots; ++slot) {
    SCOPED_TRACE(::testing::Message() << "NULL in slot " << slot << " of " << row.slots);
    ExportArgs args(row, dir_);
    // Both paths would betray an early open: the input by a different code, the output by a new
    // file.
    args.inputPath = dir_.Path("missing");
    args.outputPath = dir_.Path("never-created");
    EXPECT_EQ(args.Call(session.handle(), slot), RC_BAD_ARGUMENT);
    // When the error slot itself is NULL, the call never learns of args.error, so no text can be
    // expected there.
    const bool errorIsNull = row.slots[slot] == 'e';
    EXPECT_TRUE(args.error.Holds(errorIsNull ? "" : ClientText(RC_BAD_ARGUMENT) + '\0'));
    EXPECT_TRUE(args.output.Untouched());
    EXPECT_FALSE(Exists(dir_.Path("never-created")));
  }
  const PeerConnection seen = session.Finish();
  EXPECT_TRUE(seen.frames.empty());
  // Bytes are checked as well as frames because a frame sent in part shows up only among the
  // bytes.
  EXPECT_EQ(ToHex(seen.bytes), "");
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ArgumentChecks, ::testing::ValuesIn(AllExports()), RowName);

TEST(GenRandom, LengthZeroOrBelowGives106AndSendsNothing) {
  PeerSession session({ReadAll()});
  // The last value is the lowest int, written as a subtraction because 2147483648 does not fit an
  // int.
  for (const int length : {0, -1, -2147483647 - 1}) {
    SentinelBuffer output;
    SentinelBuffer error;
    EXPECT_EQ(SOF_GenRandom(session.handle(), length, output.bytes, error.bytes), RC_BAD_ARGUMENT)
        << length;
    EXPECT_TRUE(error.Holds(ClientText(RC_BAD_ARGUMENT) + '\0'));
    EXPECT_TRUE(output.Untouched());
  }
  // The length and both buffers are bad here too, yet the handle's code wins.
  EXPECT_EQ(SOF_GenRandom(nullptr, 0, nullptr, nullptr), RC_NULL_HANDLE);
  EXPECT_EQ(ToHex(session.Finish().bytes), "");
}

}  // namespace
}  // namespace tarsel::testing
