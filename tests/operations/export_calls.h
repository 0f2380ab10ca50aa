// How a test calls each of the 29 operation exports: one argument slot per
// pointer parameter, so that a test can run a rule over all of them. What
// each slot holds and how the answer is delivered come from the operation's
// row, never from here.
#ifndef TARSEL_TESTS_OPERATIONS_EXPORT_CALLS_H
#define TARSEL_TESTS_OPERATIONS_EXPORT_CALLS_H

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "operation_session.h"
#include "protocol/operations.h"

namespace tarsel {

// Names an operation row in gtest's listings and failure messages.
void PrintTo(const Operation& operation, std::ostream* out);

}  // namespace tarsel

namespace tarsel::testing {

using Shape = tarsel::Delivery;

// The pointer slots after handle, in call order: 't' an input text, 'i' an
// input file path, 'f' an output file path, 'o' outputBuffer, 'e'
// errorBuffer. An export's integer is passed apart.
using ExportCall = int (*)(PKIServerHandle handle, char* const* slots, int integer);

struct ExportRow {
  const Operation* operation;
  std::string name;
  Shape shape;
  std::string slots;
  ExportCall call;
};

// One row for every operation but the open, in the table's order.
const std::vector<ExportRow>& AllExports();
std::vector<ExportRow> ExportsWithSlot(char slot);
std::vector<ExportRow> ExportsOfShape(Shape shape);
// The export row of `opcode`; nullptr when the test has no call for it.
const ExportRow* ExportOf(Opcode opcode);

// Every row of kOperations but the open, which every other call starts with:
// a row added to the table shows up here whether or not a test knows it.
std::vector<Operation> RowsButTheOpen();
std::string OperationName(const ::testing::TestParamInfo<Operation>& info);

std::string RowName(const ::testing::TestParamInfo<ExportRow>& info);
inline std::ostream& operator<<(std::ostream& out, const ExportRow& row) {
  return out << row.name;
}

// Arguments for one call of a row: every slot filled with something valid,
// each input text different from the others.
struct ExportArgs {
  ExportArgs(const ExportRow& row, const TempDir& dir);
  // The slots as Call passes them.
  std::vector<char*> Slots();
  // Calls the row with slot `nullSlot` (an index into row.slots) set to NULL.
  int Call(PKIServerHandle handle, int nullSlot = -1);
  // Calls the row on a fresh peer that answers success: the one request
  // frame that arrived, or empty with the test failed when the call failed or
  // sent another count of frames.
  std::string SentFrame();
  // What the parameter of this shape carries on the wire for these arguments.
  std::string WireBytes(const ParamShape& shape) const;

  const ExportRow& row;
  std::string texts[kMaxParams];  // by argument index
  int integer = 1;
  std::string inputPath;   // holds kInputBytes
  std::string outputPath;  // holds kOldOutput
  SentinelBuffer output;
  SentinelBuffer error;
  static constexpr const char* kInputBytes = "file";
  static constexpr const char* kOldOutput = "old output";
};

// Checks that `call`, another interface's call of the operation's row, sends
// the frame the row's export sends for the same arguments: an integer past
// 16 bits, so that a 2-byte one shows its width, and an input file of bytes
// a text-mode read would change.
void ExpectSendsTheExportsFrame(const Operation& operation,
                                const std::function<std::string(ExportArgs& args)>& call);

}  // namespace tarsel::testing

#endif
