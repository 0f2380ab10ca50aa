// The handlers against the one table of operations: a row without its
// handler would answer "unknown operation", a handler without a row is never
// reached.
#include <gtest/gtest.h>

#include <map>

#include "handlers/handler.h"

namespace tarsel::server {
namespace {

TEST(HandlerRegistryTest, EveryRowButTheOpenHasExactlyOneHandler) {
  HandlerRegistry registry;
  RegisterAllHandlers(registry);
  std::map<std::int32_t, int> handlers;
  for (const HandlerEntry& entry : registry.entries()) {
    EXPECT_NE(entry.handler, nullptr) << "opcode " << entry.opcode;
    EXPECT_NE(FindOperation(entry.opcode), nullptr) << "opcode " << entry.opcode << " has no row";
    ++handlers[entry.opcode];
  }
  EXPECT_EQ(handlers.count(OP_OpenPKIServer), 0u) << "the open is the router's own";
  for (const Operation& operation : kOperations) {
    if (operation.opcode == OP_OpenPKIServer) continue;
    EXPECT_EQ(handlers[operation.opcode], 1) << operation.name;
  }
}

}  // namespace
}  // namespace tarsel::server
