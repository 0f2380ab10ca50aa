/*
 * Turns the calling thread's OpenSSL error queue into one line of text, or empties it unread.
 */
#include "crypto/openssl_ptr.h"

#include <openssl/err.h>

namespace tarsel::server {

std::string OpenSslErrorText(std::string_view context) {
  std::string text(context);
  char line[256];
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    ERR_error_string_n(error, line, sizeof line);
    // The lengths are equal only before the first error is appended.
    text += text.size() == context.size() ? ": " : "; ";
    text += line;
  }
  return text;
}

void DropOpenSslErrors() {
  ERR_clear_error();
}

}  // namespace tarsel::server
