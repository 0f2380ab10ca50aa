// Where a token file's token ends, as the tool and the server both read it.
#include "token/token_text.h"

#include <gtest/gtest.h>

namespace tarsel {
namespace {

TEST(TokenText, TheFirstLineWithoutTrailingBlanks) {
  struct Case {
    const char* text;
    const char* token;
  };
  const Case cases[] = {
      {"ABC\n", "ABC"},
      {"ABC", "ABC"},
      {"ABC \t\r\n", "ABC"},
      {"ABC\r\nsecond line\n", "ABC"},
      {"  ABC\n", "  ABC"},
      {"A B\n", "A B"},
      {"\nABC\n", ""},
      {" \t\r\n", ""},
      {"", ""},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(TokenFromFileText(row.text), row.token) << '"' << row.text << '"';
  }
}

}  // namespace
}  // namespace tarsel
