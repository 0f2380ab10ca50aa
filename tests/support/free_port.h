// A loopback port for a program a test starts that cannot pick its own.
#ifndef TARSEL_TESTS_SUPPORT_FREE_PORT_H
#define TARSEL_TESTS_SUPPORT_FREE_PORT_H

#include <cstdint>

namespace tarsel::testing {

// A port the kernel had free a moment ago, or 0; the caller binds it next.
std::uint16_t FreeLoopbackPort();

}  // namespace tarsel::testing

#endif
