#ifndef TARSEL_API_CLIENT_ERROR_TEXT_H
#define TARSEL_API_CLIENT_ERROR_TEXT_H

#include <string_view>

namespace tarsel {

// The library's GBK text for a result code: empty for 0, "unknown error" for
// any code outside 100 to 112.
std::string_view ClientErrorTextOf(int code);

// Writes that text with its NUL into errorBuffer; nothing for code 0 or a
// NULL buffer.
void ClientErrorText(int code, char* errorBuffer);

}  // namespace tarsel

#endif
