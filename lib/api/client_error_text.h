#ifndef TARSEL_API_CLIENT_ERROR_TEXT_H
#define TARSEL_API_CLIENT_ERROR_TEXT_H

#include <string_view>

#include "platform/tls_session.h"

namespace tarsel {

// The library's GBK text for a result code: empty for 0, "unknown error" for
// any code outside 100 to 112.
std::string_view ClientErrorTextOf(int code);

// The GBK text of an RC_CONNECT that TLS caused, saying why; at most 29
// bytes, as every text of the library.
std::string_view TlsFailureTextOf(platform::TlsFailure failure);

// Writes `text` with its NUL into errorBuffer; nothing for a NULL buffer.
void WriteClientText(std::string_view text, char* errorBuffer);

// Writes that text with its NUL into errorBuffer; nothing for code 0 or a
// NULL buffer.
void ClientErrorText(int code, char* errorBuffer);

}  // namespace tarsel

#endif
