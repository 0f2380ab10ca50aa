// The handlers against the one table of operations: a row without its
// handler would answer "unknown operation", a handler without a row is never
// reached, and a row without its family could be allowed to no application.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "handlers/handler.h"
#include "markdown_table.h"

namespace tarsel::server {
namespace {

TEST(HandlerRegistryTest, EveryRowButTheOpenHasExactlyOneHandler) {
  HandlerRegistry registry;
  RegisterAllHandlers(registry);
  std::map<std::int32_t, int> handlers;
  for (const HandlerEntry& entry : registry.entries()) {
    EXPECT_NE(entry.handler, nullptr) << "opcode " << entry.opcode;
    EXPECT_NE(FindOperation(entry.opcode), nullptr) << "opcode " << entry.opcode << " has no row";
    EXPECT_NE(std::string(NameOf(kFamilies, entry.family)), "")
        << "opcode " << entry.opcode << " has no family";
    ++handlers[entry.opcode];
  }
  EXPECT_EQ(handlers.count(OP_OpenPKIServer), 0u) << "the open is the router's own";
  for (const Operation& operation : kOperations) {
    if (operation.opcode == OP_OpenPKIServer) continue;
    EXPECT_EQ(handlers[operation.opcode], 1) << operation.name;
  }
}

TEST(HandlerRegistryTest, TheDocsListEachFamilysOperationsAsTheTableHasThem) {
  HandlerRegistry registry;
  RegisterAllHandlers(registry);
  constexpr char kHeader[] = "| family | operations (opcode) |";
  std::string expected = std::string(kHeader) + "\n|---|---|\n";
  for (const Named<Family>& family : kFamilies) {
    std::string operations;
    for (const HandlerEntry& entry : registry.entries()) {
      if (entry.family != family.value) continue;
      if (!operations.empty()) operations += ", ";
      operations += std::string(FindOperation(entry.opcode)->name) + " (" +
                    std::to_string(entry.opcode) + ")";
    }
    expected += std::string("| `") + family.name + "` | " + operations + " |\n";
  }
  EXPECT_EQ(testing::MarkdownTable(TARSEL_DOCS_DIR "/server.md", kHeader), expected)
      << "docs/server.md's family table should read:\n"
      << expected;
}

}  // namespace
}  // namespace tarsel::server
