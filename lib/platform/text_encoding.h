// Conversion of the texts a server or the library writes to UTF-8, through
// the system's converter: iconv on POSIX, the code-page functions on Windows.
#ifndef TARSEL_PLATFORM_TEXT_ENCODING_H
#define TARSEL_PLATFORM_TEXT_ENCODING_H

#include <string>
#include <string_view>

namespace tarsel::platform {

enum class SourceEncoding { kGbk, kUtf8 };

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// `text` in UTF-8, with U+FFFD for each byte that does not convert, so that
// a damaged text still shows what it can.
std::string ToUtf8(SourceEncoding from, std::string_view text);

}  // namespace tarsel::platform

#endif
