// Every row of the operation table where the docs list the operations: a row
// added to the table must reach docs/server.md and docs/cpp-api.md too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "protocol/operations.h"

namespace tarsel {
namespace {

std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& start,
             const std::string& end) {
  for (const std::string& line : lines) {
    if (line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
        line.compare(line.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

TEST(OperationDocs, EveryRowIsInTheOpcodeTableAndTheMethodList) {
  const std::vector<std::string> server = LinesOf(TARSEL_DOCS_DIR "/server.md");
  const std::vector<std::string> cppApi = LinesOf(TARSEL_DOCS_DIR "/cpp-api.md");
  ASSERT_FALSE(server.empty()) << "cannot read " TARSEL_DOCS_DIR "/server.md";
  ASSERT_FALSE(cppApi.empty()) << "cannot read " TARSEL_DOCS_DIR "/cpp-api.md";
  for (const Operation& operation : kOperations) {
    const std::string function = "`SOF_" + std::string(operation.name) + "`";
    // "| 14 `SOF_SignData` | the data | ..."
    EXPECT_TRUE(
        HasLine(server, "| " + std::to_string(operation.opcode) + " " + function + " |", ""))
        << "docs/server.md's opcode table lacks " << function;
    // "| `SignData(data)` | `std::string` | `SOF_SignData` |"; the open is
    // Client::Open, in the table of what a connection is made from.
    const std::string method =
        operation.opcode == OP_OpenPKIServer ? "| " : "| `" + std::string(operation.name) + "(";
    EXPECT_TRUE(HasLine(cppApi, method, " | " + function + " |"))
        << "docs/cpp-api.md's method list lacks " << function;
  }
}

}  // namespace
}  // namespace tarsel
