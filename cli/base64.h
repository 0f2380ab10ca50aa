// Base64 both ways, and telling base64 text from binary input.
#ifndef TARSEL_CLI_BASE64_H
#define TARSEL_CLI_BASE64_H

#include <optional>
#include <string>
#include <string_view>

namespace tarsel::cli {

std::string Base64(std::string_view bytes);
// The bytes, or nothing when `text` is not base64 (line breaks and spaces
// between the groups are allowed, as in PEM bodies and openssl's output).
std::optional<std::string> DecodeBase64(std::string_view text);

// An encoded object as the server takes it: base64 text or PEM is kept as it
// is, anything else is taken for DER and encoded.
std::string AsServerText(std::string_view input);

}  // namespace tarsel::cli

#endif
