#ifndef TARSEL_API_CLIENT_ERROR_TEXT_H
#define TARSEL_API_CLIENT_ERROR_TEXT_H

#include <string_view>

#include "protocol/failure.h"

namespace tarsel {

// The library's GBK text for a result code: empty for 0, "unknown error" for
// any code outside 100 to 112.
std::string_view ClientErrorTextOf(int code);

// The RC_ code of a failure below the exports: the one place they meet.
int ResultCodeOf(Failure failure);
// The GBK text a caller reads for it: its code's, or for a TLS failure (an
// RC_CONNECT) one saying why; at most 29 bytes, as every text of the library.
std::string_view FailureTextOf(Failure failure);

// Writes `text` with its NUL into errorBuffer; nothing for a NULL buffer.
void WriteClientText(std::string_view text, char* errorBuffer);

// Writes that text with its NUL into errorBuffer; nothing for code 0 or a
// NULL buffer.
void ClientErrorText(int code, char* errorBuffer);

}  // namespace tarsel

#endif
