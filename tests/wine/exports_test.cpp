/*
 * Looks up every listed export by its plain name, which must resolve, and by three decorated
 * spellings, which must not.
 */
#include <gtest/gtest.h>

#include <string>

#include "loaded_library.h"

namespace tarsel::wine {
namespace {

TEST(Exports, EveryFunctionResolvesByItsPlainNameOnly) {
  ASSERT_NE(LibraryModule(), nullptr) << "LoadLibrary: error " << GetLastError();
  for (const ExportEntry& entry : kExports) {
    const std::string name = entry.name;
    // The 32-bit stdcall suffix counts argument bytes, four per parameter: three parameters give
    // "@12".
    const std::string decorated = name + "@" + std::to_string(4 * entry.parameterCount);
    EXPECT_NE(LibraryExport(entry.name), nullptr) << name;
    EXPECT_EQ(LibraryExport(decorated.c_str()), nullptr) << decorated;
    EXPECT_EQ(LibraryExport(("_" + name).c_str()), nullptr) << "_" << name;
    EXPECT_EQ(LibraryExport(("_" + decorated).c_str()), nullptr) << "_" << decorated;
  }
}

}  // namespace
}  // namespace tarsel::wine
