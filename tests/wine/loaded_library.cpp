/*
 * Finds exports through one shared module handle and builds the peer's address from the
 * environment.
 */
#include "loaded_library.h"

#include <cstdlib>

namespace tarsel::wine {

HMODULE LibraryModule() {
  // The static runs the load once, so a failure stays null and is not retried.
  static const HMODULE module = LoadLibraryA("TarselServer_c.dll");
  return module;
}

void* LibraryExport(const char* name) {
  const HMODULE module = LibraryModule();
  return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

int PeerPort() {
  const char* port = std::getenv("TARSEL_PEER_PORT");
  return port == nullptr ? 0 : std::atoi(port);
}

std::string PeerAddress() {
  return "127.0.0.1:" + std::to_string(PeerPort());
}

}  // namespace tarsel::wine
