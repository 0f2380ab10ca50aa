// A call's arguments checked against its row in the one place that does it:
// their count first, so that a request is never laid out from arguments the
// row does not have, then presence and counts above 0.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "api/call_sequence.h"

namespace tarsel {
namespace {

const char* const kAbsent = nullptr;

struct Case {
  const char* name;
  Opcode opcode;
  std::initializer_list<Argument> arguments;
  bool fits;
};

TEST(ArgumentsFitTest, CountPresenceAndCountsAboveZeroComeFromTheRow) {
  const Case cases[] = {
      {"all three", OP_VerifySignedData, {"cert", "data", "sig"}, true},
      {"one too few", OP_VerifySignedData, {"cert", "data"}, false},
      {"one too many", OP_VerifySignedData, {"cert", "data", "sig", "more"}, false},
      {"a text absent", OP_VerifySignedData, {"cert", kAbsent, "sig"}, false},
      {"exact empty bytes are present", OP_SignData, {std::string_view()}, true},
      {"a path absent", OP_SignFile, {kAbsent}, false},
      {"no arguments for an empty row", OP_GetSignMethod, {}, true},
      {"an argument for an empty row", OP_GetSignMethod, {"x"}, false},
      {"a count of 1", OP_GenRandom, {1}, true},
      {"a count of 0", OP_GenRandom, {0}, false},
      {"a negative count", OP_GenRandom, {-1}, false},
      {"a selector of 0 is no count", OP_GetServerCertificate, {0}, true},
  };
  for (const Case& c : cases) {
    const Operation& operation = OperationOf(c.opcode);
    EXPECT_EQ(ArgumentsFit(operation, c.arguments), c.fits) << c.name;
    const OperationRequest request(operation, c.arguments);
    EXPECT_EQ(request.argumentsFit(), c.fits) << c.name;
    // Nothing is laid out from arguments that do not fit.
    EXPECT_EQ(request.params().size(), c.fits ? operation.paramCount : 0u) << c.name;
  }
}

}  // namespace
}  // namespace tarsel
