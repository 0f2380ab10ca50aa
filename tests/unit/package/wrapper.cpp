// A shared library of the user's own on tarsel::Client: it must export only
// what it declares, none of the C library's names.
#include "tarsel/client.hpp"

bool WrapperReaches(const char* address) {
  return tarsel::Client::Open(address, "app").ok();
}
