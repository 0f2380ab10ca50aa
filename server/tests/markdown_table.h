// The tables of the docs that the server's own tables must match.
#ifndef TARSEL_SERVER_TESTS_MARKDOWN_TABLE_H
#define TARSEL_SERVER_TESTS_MARKDOWN_TABLE_H

#include <string>

namespace tarsel::testing {

// The table of the markdown file at `path` from its line `header` to the
// first line after it that is not a row, each line ended; empty when no
// line is `header`.
std::string MarkdownTable(const std::string& path, const std::string& header);

}  // namespace tarsel::testing

#endif
