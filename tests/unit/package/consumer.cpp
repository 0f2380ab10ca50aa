// A C++ caller of the installed tarsel::Client, compiled as its project
// compiles (C++14 there: the package must raise it) and linked to the
// static client and core.
#include <cstdio>

#include "tarsel/client.hpp"

#ifdef TARSEL_BUILDING_LIBRARY
#error "the package passed the library's own build definition on to its user"
#endif

int main() {
  const auto opened = tarsel::Client::Open("127.0.0.1:9000abc", "app");
  const bool reached = !opened && opened.error().code == RC_BAD_ARGUMENT &&
                       tarsel::IsServerAddress("[::1]:9000") &&
                       tarsel::LibraryCodeName(RC_CONNECT) == "RC_CONNECT";
  std::printf("%s\n", reached ? "client reached" : "unexpected results");
  return reached ? 0 : 1;
}
