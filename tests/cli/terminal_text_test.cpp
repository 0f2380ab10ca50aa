// Messages for a terminal whose locale is GBK: the whole text converted, the
// bytes that are not UTF-8 (a path in another encoding) passed on as they
// are, wherever they stand.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "operation_session.h"
#include "tool_process.h"

namespace tarsel::testing {
namespace {

TEST(TerminalText, AGbkTerminalGetsTheWholeTextConverted) {
  // The machine may have no GBK locale: one is made for the test.
  const TempDir locales;
  const ToolRun made =
      RunProgram("/usr/bin/localedef", {"-f", "GBK", "-i", "zh_CN", locales.Path("zh_CN.GBK")});
  if (made.status != 0) GTEST_SKIP() << "no GBK locale can be made: " << made.err;
  ::setenv("LOCPATH", locales.Path("").c_str(), 1);
  ASSERT_NE(std::setlocale(LC_CTYPE, "zh_CN.GBK"), nullptr);

  struct Case {
    const char* name;
    std::string utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"all convertible", "文本 ok", "\xCE\xC4\xB1\xBE ok"},
      {"a stray byte first", "/tmp/\xFF: 文本中", "/tmp/\xFF: \xCE\xC4\xB1\xBE\xD6\xD0"},
      {"stray bytes between", "文\xFF\xFE本", "\xCE\xC4\xFF\xFE\xB1\xBE"},
      {"cut at the end", "文\xE6\x9C", "\xCE\xC4\xE6\x9C"},
      {"not in GBK",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(cli::ForTerminal(row.utf8), row.shown) << row.name;
  }
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace tarsel::testing
