/*
 * Hands the file's text to TokenFromFileText and returns its result unchanged.
 */
#include "tarsel/client.hpp"
#include "token/token_text.h"

namespace tarsel {

std::string TokenFromTokenFile(std::string_view fileText) {
  return TokenFromFileText(fileText);
}

}  // namespace tarsel
