#include <windows.h>

#include "platform/text_encoding.h"

namespace tarsel::platform {
namespace {

constexpr UINT kGbkCodePage = 936;

// The bytes of the sequence `lead` starts, or 0 when no sequence starts so.
std::size_t SequenceLength(SourceEncoding from, unsigned char lead) {
  if (from == SourceEncoding::kGbk) return lead >= 0x81 && lead <= 0xFE ? 2 : 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Appends the UTF-8 of one whole sequence; false when it does not convert.
bool AppendConverted(UINT codePage, const char* bytes, std::size_t length, std::string& out) {
  wchar_t wide[4];
  const int units =
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(length), wide, 4);
  if (units <= 0) return false;
  char narrow[16];
  const int written =
      WideCharToMultiByte(CP_UTF8, 0, wide, units, narrow, sizeof narrow, nullptr, nullptr);
  if (written <= 0) return false;
  out.append(narrow, static_cast<std::size_t>(written));
  return true;
}

}  // namespace

// One sequence at a time, as iconv does elsewhere, so that each byte that
// does not convert becomes one U+FFFD.
std::string ToUtf8(SourceEncoding from, std::string_view text) {
  const UINT codePage = from == SourceEncoding::kGbk ? kGbkCodePage : CP_UTF8;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      out += text[at++];
      continue;
    }
    const std::size_t length = SequenceLength(from, lead);
    if (length > 0 && at + length <= text.size() &&
        AppendConverted(codePage, text.data() + at, length, out)) {
      at += length;
      continue;
    }
    out += kReplacementCharacter;
    ++at;
  }
  return out;
}

}  // namespace tarsel::platform
