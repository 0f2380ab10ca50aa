// The names of the information types and certificate selectors as the docs
// list them: a number added to the header must reach docs/cli.md too.
#include "tarsel/info_types.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tarsel {
namespace {

// The file with every run of spaces and line ends made one space, so that
// where a paragraph wraps does not matter.
std::string FlatText(const std::string& path) {
  std::ifstream in(path);
  std::string flat;
  for (auto c = std::istreambuf_iterator<char>(in); c != std::istreambuf_iterator<char>(); ++c) {
    const bool blank = *c == ' ' || *c == '\n';
    if (!blank) {
      flat += *c;
    } else if (!flat.empty() && flat.back() != ' ') {
      flat += ' ';
    }
  }
  return flat;
}

// "`TYPE`...: 1 `version`, 2 `serial`, ... 46 `subject-alt-names`." in full.
template <std::size_t N>
std::string DocsList(const NamedNumber (&names)[N]) {
  std::string list = ": ";
  for (std::size_t i = 0; i < N; ++i) {
    list += std::to_string(names[i].number) + " `" + std::string(names[i].name) + "`";
    list += i + 1 < N ? ", " : ".";
  }
  return list;
}

TEST(InfoTypes, TheToolsDocsListEveryTableWholeAndInOrder) {
  const std::string docs = FlatText(TARSEL_DOCS_DIR "/cli.md");
  ASSERT_FALSE(docs.empty()) << "cannot read " TARSEL_DOCS_DIR "/cli.md";
  for (const std::string& list :
       {DocsList(cert_selector::kNames), DocsList(cert_info::kNames), DocsList(p7_info::kNames),
        DocsList(xml_info::kNames), DocsList(time_stamp_info::kNames)}) {
    EXPECT_NE(docs.find(list), std::string::npos) << "docs/cli.md lacks" << list;
  }
}

}  // namespace
}  // namespace tarsel
