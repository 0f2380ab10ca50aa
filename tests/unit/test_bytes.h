// Hex spellings of byte strings, for expected frames that read like the
// wire.
#ifndef TARSEL_TESTS_UNIT_TEST_BYTES_H
#define TARSEL_TESTS_UNIT_TEST_BYTES_H

#include <string>
#include <string_view>

namespace tarsel::testing_support {

// Spaces are ignored.
std::string Hex(std::string_view digits);
std::string ToHex(std::string_view bytes);

}  // namespace tarsel::testing_support

#endif
