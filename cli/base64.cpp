/*
 * Converts bytes to padded base64 without line breaks and back, and decides which form an input
 * already has. Encoding takes three bytes at a time; decoding gathers four symbols into a 24-bit
 * group and gives up on the whole text at the first bad symbol. The conversion for the server uses
 * a successful decode as its test for base64.
 */
#include "base64.h"

#include <cstdint>

namespace tarsel::cli {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts stop a byte above 0x7F from being sign-extended where char is signed, which would
    // overwrite the rest of the group.
    const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[value >> 18];
    out += kAlphabet[(value >> 12) & 63];
    out += kAlphabet[(value >> 6) & 63];
    out += kAlphabet[value & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[value >> 18];
    out += kAlphabet[(value >> 12) & 63];
    out += rest == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t group = 0;
  int filled = 0;
  int padding = 0;
  for (const char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = ValueOf(c);
    if (value < 0 || padding > 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  // Padding may be left out but not be partial: "QQ" and "QQ==" pass, "QQ=" fails. One leftover
  // symbol carries six bits, too few for a byte.
  if (filled == 1 || padding > 2 || (padding > 0 && filled + padding != 4)) return std::nullopt;
  // For "QQ" the group is 16 * 64 + 16 = 1040; dropping its four spare bits gives 65, the letter
  // A.
  if (filled >= 2) out += static_cast<char>(group >> (filled == 2 ? 4 : 10));
  if (filled == 3) out += static_cast<char>(group >> 2);
  return out;
}

std::string AsServerText(std::string_view input) {
  constexpr std::string_view kPem = "-----BEGIN ";
  if (input.substr(0, kPem.size()) == kPem) return std::string(input);
  if (!input.empty() && DecodeBase64(input)) return std::string(input);
  return Base64(input);
}

}  // namespace tarsel::cli
