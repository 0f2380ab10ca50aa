// The exit statuses operators and units act on are documented as the code
// numbers them: docs/server.md's table is kExitCodes, row for row.
#include "exit_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "markdown_table.h"

namespace tarsel::server {
namespace {

constexpr char kHeader[] = "| status | meaning |";

TEST(ExitCodesDocsTest, TheDocsTableIsTheOneTheCodeNumbers) {
  std::string expected = std::string(kHeader) + "\n|---|---|\n";
  for (const ExitCode& code : kExitCodes) {
    expected += "| " + std::to_string(code.status) + " | " + code.meaning + " |\n";
  }
  EXPECT_EQ(testing::MarkdownTable(TARSEL_DOCS_DIR "/server.md", kHeader), expected)
      << "docs/server.md's exit status table should read:\n"
      << expected;
}

}  // namespace
}  // namespace tarsel::server
