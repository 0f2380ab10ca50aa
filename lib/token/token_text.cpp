/*
 * Cuts a token out of a file's text; without a newline the whole text is its line.
 */
#include "token/token_text.h"

namespace tarsel {

std::string TokenFromFileText(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  const std::size_t end = line.find_last_not_of(" \t\r");
  return std::string(end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1));
}

}  // namespace tarsel
