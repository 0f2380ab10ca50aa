// The one way a value is told by its name: each vocabulary (key types, sign
// and encrypt methods, log formats and levels, text encodings) is a table of
// rows with a `value` and its `name`, read both ways by these helpers.
#ifndef TARSEL_SERVER_NAMES_H
#define TARSEL_SERVER_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarsel::server {

// A row of a vocabulary that has nothing but names; a table with more
// columns gives its rows the same two members.
template <typename T>
struct Named {
  T value;
  const char* name;
};

// The value called `name` (exactly, case counts); nothing for another name.
template <typename Row, std::size_t N>
constexpr std::optional<decltype(Row::value)> ValueNamed(const Row (&rows)[N],
                                                         std::string_view name) {
  for (const Row& row : rows) {
    if (name == row.name) return row.value;
  }
  return std::nullopt;
}

// The name of `value`; empty for a value no row has.
template <typename Row, std::size_t N>
constexpr const char* NameOf(const Row (&rows)[N], decltype(Row::value) value) {
  for (const Row& row : rows) {
    if (row.value == value) return row.name;
  }
  return "";
}

// The names in the table's order as a refusal lists them: "a, b or c", or
// with `last` ", " "a, b, c".
template <typename Row, std::size_t N>
std::string NameList(const Row (&rows)[N], const char* last = " or ") {
  std::string list;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) list += i + 1 == N ? last : ", ";
    list += rows[i].name;
  }
  return list;
}

}  // namespace tarsel::server

#endif
