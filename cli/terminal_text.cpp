#include "terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iostream>

namespace tarsel::cli {
namespace {

bool LocaleIsUtf8(const char* codeset) {
  return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

}  // namespace

void UseEnvironmentLocale() {
  std::setlocale(LC_CTYPE, "");
}

std::string ForTerminal(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  if (LocaleIsUtf8(codeset)) return std::string(utf8);
  const iconv_t converter = iconv_open(codeset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char chunk[256];
  while (inLeft > 0) {
    char* written = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = iconv(converter, &in, &inLeft, &written, &room);
    out.append(chunk, static_cast<std::size_t>(written - chunk));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // Skips the whole character the locale cannot show, not just its first byte.
    out += '?';
    do {
      ++in;
      --inLeft;
    } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return out;
}

void Complain(std::string_view utf8) {
  std::cerr << ForTerminal("tarsel: " + std::string(utf8) + "\n") << std::flush;
}

}  // namespace tarsel::cli
