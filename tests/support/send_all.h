// Writing a test's bytes to a socket whole.
#ifndef TARSEL_TESTS_SUPPORT_SEND_ALL_H
#define TARSEL_TESTS_SUPPORT_SEND_ALL_H

#include <string_view>

namespace tarsel::testing {

// Sends every byte of `bytes`, again after partial sends and interruptions;
// false when the peer no longer takes them. Never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes);

}  // namespace tarsel::testing

#endif  // TARSEL_TESTS_SUPPORT_SEND_ALL_H
