// The application token as a token file holds it: the client's tools and the
// server read the same file, so they must agree on where the token ends.
#ifndef TARSEL_TOKEN_TEXT_H
#define TARSEL_TOKEN_TEXT_H

#include <string>
#include <string_view>

namespace tarsel {

// The first line, without the spaces, tabs and CR an editor leaves at its
// end; empty when the file holds no token.
std::string TokenFromFileText(std::string_view text);

}  // namespace tarsel

#endif
