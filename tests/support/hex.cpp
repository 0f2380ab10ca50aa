/*
 * Turns hex text into bytes and bytes into hex text; malformed text makes the decoder throw, while
 * the encoder takes any bytes.
 */
#include "support/hex.h"

#include <stdexcept>

namespace tarsel::testing {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

}  // namespace

std::string Hex(std::string_view digits) {
  std::string bytes;
  // -1 means no digit is waiting for its partner. "4e" stores 4, then pushes 4 << 4 | 14 = 0x4E.
  int high = -1;
  for (const char c : digits) {
    if (c == ' ') continue;
    const int nibble = Nibble(c);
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
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be negative from 0x80 up, which would index before the table.
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace tarsel::testing
