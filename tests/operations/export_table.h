// The 29 operation exports as rows, each callable with one argument slot per
// pointer parameter, so that a test can run a rule over all of them.
#ifndef TARSEL_TESTS_OPERATIONS_EXPORT_TABLE_H
#define TARSEL_TESTS_OPERATIONS_EXPORT_TABLE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "TarselServer_c.h"
#include "operation_session.h"

namespace tarsel::testing {

enum class Shape { kText, kVerify, kBytes, kFile };

struct ExportRow {
  const char* name;
  Shape shape;
  // The pointer parameters after handle, in call order: 't' an input text,
  // 'i' an input file path, 'f' an output file path, 'o' outputBuffer, 'e'
  // errorBuffer. Integer parameters are fixed inside `call`.
  const char* slots;
  int (*call)(PKIServerHandle handle, char* const* args);
};

const std::vector<ExportRow>& AllExports();
std::vector<ExportRow> ExportsWithSlot(char slot);
std::vector<ExportRow> ExportsOfShape(Shape shape);

std::string RowName(const ::testing::TestParamInfo<ExportRow>& info);
inline std::ostream& operator<<(std::ostream& out, const ExportRow& row) {
  return out << row.name;
}

// Arguments for one call of a row: every slot filled with something valid.
struct ExportArgs {
  ExportArgs(const ExportRow& row, const TempDir& dir);
  // Calls the row with slot `nullSlot` (an index into row.slots) set to NULL.
  int Call(PKIServerHandle handle, int nullSlot = -1);

  const ExportRow& row;
  std::string text = "in";
  std::string inputPath;   // holds inputBytes
  std::string outputPath;  // holds kOldOutput
  SentinelBuffer output;
  SentinelBuffer error;
  static constexpr const char* kInputBytes = "file";
  static constexpr const char* kOldOutput = "old output";
};

}  // namespace tarsel::testing

#endif
