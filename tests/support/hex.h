// Hex spellings of byte strings, so that expected frames read like the wire
// and a failed comparison shows the bytes.
#ifndef TARSEL_TESTS_SUPPORT_HEX_H
#define TARSEL_TESTS_SUPPORT_HEX_H

#include <string>
#include <string_view>

namespace tarsel::testing {

// Bytes from hex digits of either case; spaces are ignored. Throws
// std::invalid_argument on anything else or an odd count of digits.
std::string Hex(std::string_view digits);
// Lower-case digits, two per byte.
std::string ToHex(std::string_view bytes);

}  // namespace tarsel::testing

#endif
