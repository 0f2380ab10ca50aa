#include "markdown_table.h"

#include <fstream>

namespace tarsel::testing {

std::string MarkdownTable(const std::string& path, const std::string& header) {
  std::ifstream in(path);
  std::string table;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == header) inTable = true;
    if (!inTable) continue;
    if (line.empty() || line.front() != '|') break;
    table += line + "\n";
  }
  return table;
}

}  // namespace tarsel::testing
