/*
 * Converts between byte strings and hex digits, two digits to a byte with the high half first;
 * reading takes either case, writing gives capitals without spaces.
 */
#include "unit/test_bytes.h"

#include <stdexcept>

namespace tarsel::testing_support {

std::string Hex(std::string_view digits) {
  std::string bytes;
  int high = -1;
  for (const char c : digits) {
    if (c == ' ') continue;
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0) throw std::invalid_argument("not a hex digit");
    // A negative high means no digit is pending. For "4F", 4 is held, then 4 << 4 | 15 gives 79.
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd count of hex digits");
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be a negative char and index before the table.
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return hex;
}

}  // namespace tarsel::testing_support
