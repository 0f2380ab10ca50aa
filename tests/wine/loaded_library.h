// TarselServer_c.dll loaded by its name, and its exports found by their plain
// names, as a Windows application that does not link the import library
// reaches them.
#ifndef TARSEL_TESTS_WINE_LOADED_LIBRARY_H
#define TARSEL_TESTS_WINE_LOADED_LIBRARY_H

#include <windows.h>

#include <string>

#include "TarselServer_c.h"

namespace tarsel::wine {

struct ExportEntry {
  const char* name;
  int parameterCount;
};

}  // namespace tarsel::wine

// kExports: every function the DLL must export, with its parameter count.
#include "def_exports.h"

namespace tarsel::wine {

// The module, loaded on first use and kept for the whole run; null when
// LoadLibrary failed.
HMODULE LibraryModule();
// The address of an export; null when the name is not exported.
void* LibraryExport(const char* name);

// An export as a pointer of the header's own type, so that calls through it
// use the header's calling convention. decltype names the prototype without
// linking to it.
#define TARSEL_DLL_FUNCTION(name) \
  reinterpret_cast<decltype(&name)>(::tarsel::wine::LibraryExport(#name))

// The peer's port, from TARSEL_PEER_PORT, and "127.0.0.1:<port>".
int PeerPort();
std::string PeerAddress();

}  // namespace tarsel::wine

#endif
