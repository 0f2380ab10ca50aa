// Messages for people: UTF-8 inside the tool, the locale's encoding on the
// terminal (a GBK or GB18030 locale gets its own bytes, not mojibake).
#ifndef TARSEL_CLI_TERMINAL_TEXT_H
#define TARSEL_CLI_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace tarsel::cli {

// Takes the locale from the environment; call once before any message.
void UseEnvironmentLocale();

// `utf8` in the locale's encoding; what the locale cannot show becomes '?'.
std::string ForTerminal(std::string_view utf8);

// "tarsel: TEXT\n" (TEXT in UTF-8) on standard error in the locale's encoding.
void Complain(std::string_view utf8);

}  // namespace tarsel::cli

#endif
