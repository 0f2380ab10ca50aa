/*
 * Converts GBK or UTF-8 text to UTF-8 through iconv, 256 output bytes at a time; UTF-8 input takes
 * the same path, which finds its damaged bytes.
 */
#include <iconv.h>

#include <cerrno>

#include "platform/text_encoding.h"

namespace tarsel::platform {

std::string ToUtf8(SourceEncoding from, std::string_view text) {
  std::string out;
  iconv_t converter = iconv_open("UTF-8", from == SourceEncoding::kGbk ? "GBK" : "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        out += kReplacementCharacter;
      }
    }
    return out;
  }
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char chunk[256];
  while (inLeft > 0) {
    char* written = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = iconv(converter, &in, &inLeft, &written, &room);
    out.append(chunk, static_cast<std::size_t>(written - chunk));
    // E2BIG means only that chunk is full, so the loop goes on; any other error gives up one byte
    // and resets the converter before the next.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += kReplacementCharacter;
      ++in;
      --inLeft;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(converter);
  return out;
}

}  // namespace tarsel::platform
