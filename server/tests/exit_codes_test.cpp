// The exit statuses operators and units act on are documented as the code
// numbers them: docs/server.md's table is kExitCodes, row for row.
#include "exit_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarsel::server {
namespace {

constexpr char kHeader[] = "| status | meaning |";

std::string DocsTable(const std::string& path) {
  std::ifstream in(path);
  std::string table;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == kHeader) inTable = true;
    if (!inTable) continue;
    if (line.empty() || line.front() != '|') break;
    table += line + "\n";
  }
  return table;
}

TEST(ExitCodesDocsTest, TheDocsTableIsTheOneTheCodeNumbers) {
  std::string expected = std::string(kHeader) + "\n|---|---|\n";
  for (const ExitCode& code : kExitCodes) {
    expected += "| " + std::to_string(code.status) + " | " + code.meaning + " |\n";
  }
  EXPECT_EQ(DocsTable(TARSEL_DOCS_DIR "/server.md"), expected)
      << "docs/server.md's exit status table should read:\n"
      << expected;
}

}  // namespace
}  // namespace tarsel::server
