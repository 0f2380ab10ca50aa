#include "terminal_text.h"

#include <iconv.h>
#include <langinfo.h>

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
  // glibc's //TRANSLIT writes '?' for what the locale cannot show.
  const iconv_t converter = iconv_open((std::string(codeset) + "//TRANSLIT").c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  // No character of a locale's encoding takes more than four bytes.
  std::string out(utf8.size() * 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* written = out.data();
  std::size_t room = out.size();
  while (inLeft > 0 && iconv(converter, &in, &inLeft, &written, &room) == static_cast<size_t>(-1)) {
    // A byte that is not UTF-8 (a path in another encoding) goes out as it
    // is, and the conversion goes on after it.
    *written++ = *in++;
    --inLeft;
    --room;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  out.resize(out.size() - room);
  return out;
}

void Complain(std::string_view utf8) {
  std::cerr << ForTerminal("tarsel: " + std::string(utf8) + "\n") << std::flush;
}

}  // namespace tarsel::cli
