// The name tables and the helper that reads them both ways: a table with a
// repeated name or value would send one name to another value, and the
// refusals' lists of names are built from the same rows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/keys.h"
#include "crypto/signature.h"
#include "crypto/symmetric_cipher.h"
#include "names.h"
#include "request_log.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

enum class Colour { kRed, kGreen, kBlue, kUnnamed };
constexpr Named<Colour> kColours[] = {
    {Colour::kRed, "red"}, {Colour::kGreen, "green"}, {Colour::kBlue, "blue"}};

TEST(NamesTest, ValueNamedTakesOnlyAWholeNameInItsCase) {
  const struct {
    const char* text;
    std::optional<Colour> value;
  } cases[] = {
      {"red", Colour::kRed},  {"blue", Colour::kBlue}, {"Red", std::nullopt},  {"re", std::nullopt},
      {"reds", std::nullopt}, {"", std::nullopt},      {" red", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueNamed(kColours, c.text), c.value) << c.text;
}

TEST(NamesTest, NameOfAValueWithoutARowIsEmpty) {
  EXPECT_STREQ(NameOf(kColours, Colour::kGreen), "green");
  EXPECT_STREQ(NameOf(kColours, Colour::kUnnamed), "");
}

TEST(NamesTest, NameListJoinsTheLastNameAsAsked) {
  constexpr Named<int> kOne[] = {{1, "one"}};
  constexpr Named<int> kTwo[] = {{1, "one"}, {2, "two"}};
  EXPECT_EQ(NameList(kOne), "one");
  EXPECT_EQ(NameList(kTwo), "one or two");
  EXPECT_EQ(NameList(kColours), "red, green or blue");
  EXPECT_EQ(NameList(kColours, ", "), "red, green, blue");
}

// Each name leads back to its own row, and no value has two names.
template <typename Row, std::size_t N>
void ExpectOneToOne(const Row (&rows)[N], const char* table) {
  std::set<std::string> names;
  for (const Row& row : rows) {
    EXPECT_TRUE(names.insert(row.name).second) << table << ": " << row.name << " twice";
    EXPECT_EQ(ValueNamed(rows, row.name), row.value) << table << ": " << row.name;
    EXPECT_STREQ(NameOf(rows, row.value), row.name) << table << ": " << row.name;
  }
}

TEST(NamesTest, EveryVocabularyIsOneToOne) {
  ExpectOneToOne(kKeyTypes, "key types");
  ExpectOneToOne(kSignMethods, "sign methods");
  ExpectOneToOne(kCipherMethods, "cipher methods");
  ExpectOneToOne(kLogFormats, "log formats");
  ExpectOneToOne(kLogLevels, "log levels");
  ExpectOneToOne(kTextEncodings, "text encodings");
}

}  // namespace
}  // namespace tarsel::server
