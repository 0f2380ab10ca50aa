/*
 * Turns library codes and error texts into one readable UTF-8 line. A code is looked up in a
 * constant table, and a code outside it gives empty views. An error's text goes through
 * platform::ToUtf8, and IsValidUtf8 picks the source encoding when the error leaves that open.
 * Error::Describe joins both parts.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "TarselServer_c.h"
#include "platform/text_encoding.h"
#include "tarsel/client.hpp"

namespace tarsel {
namespace {

struct CodeInfo {
  std::string_view name;
  std::string_view meaning;
};

// Rows must follow the numeric order of the codes without a gap, since InfoOf finds a row by
// position and not by name.
constexpr CodeInfo kCodes[] = {
    {"RC_NO_MEMORY", "memory could not be allocated"},
    {"RC_SOCKET_CREATE", "the socket could not be created"},
    {"RC_CONNECT", "the server could not be reached"},
    {"RC_NULL_HANDLE", "there is no open connection"},
    {"RC_SEND", "the request was not sent, or an input file could not be read"},
    {"RC_RECEIVE", "the connection closed or a receive failed"},
    {"RC_BAD_ARGUMENT", "an argument is missing or out of range"},
    {"RC_FILE_OPEN", "the output file could not be written"},
    {"RC_FILE_EMPTY", "the local file is empty"},
    {"RC_FILE_DIGEST", "the local file could not be digested"},
    {"RC_BAD_PACKET", "the response frame was malformed"},
    {"RC_TIMEOUT", "no response within the wait"},
    {"RC_SOCKET_ERROR", "waiting for the response failed"},
};

const CodeInfo* InfoOf(int code) {
  // The range check keeps the index inside kCodes: RC_NO_MEMORY gives row 0, and RC_SOCKET_ERROR
  // must give the last row.
  if (code < RC_NO_MEMORY || code > RC_SOCKET_ERROR) return nullptr;
  return &kCodes[code - RC_NO_MEMORY];
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text: E2 82 alone has i = 0, extra = 2 and
    // size 2, so it is rejected before the loop reads past the end.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by extra, so C0 80 decodes to 0, below 0x80, and fails as overlong.
    if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string GbkToUtf8(std::string_view gbk) {
  return platform::ToUtf8(platform::SourceEncoding::kGbk, gbk);
}

std::string_view LibraryCodeName(int code) {
  const CodeInfo* info = InfoOf(code);
  return info != nullptr ? info->name : std::string_view{};
}

std::string_view LibraryCodeMeaning(int code) {
  const CodeInfo* info = InfoOf(code);
  return info != nullptr ? info->meaning : std::string_view{};
}

std::string Error::Utf8Text() const {
  // Under kAuto, bytes that are valid UTF-8 count as UTF-8 and all others as GBK; a stated
  // encoding is used without this check.
  const bool utf8 =
      encoding == TextEncoding::kUtf8 || (encoding == TextEncoding::kAuto && IsValidUtf8(text));
  return platform::ToUtf8(utf8 ? platform::SourceEncoding::kUtf8 : platform::SourceEncoding::kGbk,
                          text);
}

std::string Error::Describe() const {
  std::string line = "error " + std::to_string(code);
  if (FromServer()) {
    line += " from the server";
  } else {
    line += " (";
    line +=
        LibraryCodeName(code).empty() ? std::string_view("unknown code") : LibraryCodeName(code);
    line += ") from the library: ";
    // MeaningOf rather than LibraryCodeMeaning, so that a failed TLS open names its own cause.
    line += MeaningOf(*this);
  }
  const std::string utf8 = Utf8Text();
  if (!utf8.empty()) line += (FromServer() ? ": " : " - ") + utf8;
  return line;
}

}  // namespace tarsel
