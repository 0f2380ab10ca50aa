#include "protocol/token_text.h"
#include "tarsel/client.hpp"

namespace tarsel {

std::string TokenFromTokenFile(std::string_view fileText) {
  return TokenFromFileText(fileText);
}

}  // namespace tarsel
