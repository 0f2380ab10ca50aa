// The version resource as Explorer's Details tab and installers read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_library.h"

namespace tarsel::wine {
namespace {

// An absent entry and an empty one both come back as "", so the CompanyName check accepts either,
// while the FileDescription check needs real text. Only strings in the 040904B0 block are found.
std::string StringValue(const std::vector<char>& info, const char* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) return "";
  return std::string(static_cast<const char*>(value));
}

TEST(Version, ResourceCarriesTheProjectVersion) {
  ASSERT_NE(LibraryModule(), nullptr);
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(LibraryModule(), path, MAX_PATH), 0u);
  const DWORD size = GetFileVersionInfoSizeA(path, nullptr);
  ASSERT_GT(size, 0u) << "no version resource";
  // VerQueryValueA returns pointers into this buffer, so it must outlive fixed and numbers.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  EXPECT_EQ(StringValue(info, "FileVersion"), TARSEL_VERSION);
  EXPECT_EQ(StringValue(info, "ProductVersion"), TARSEL_VERSION);
  EXPECT_EQ(StringValue(info, "OriginalFilename"), "TarselServer_c.dll");
  EXPECT_NE(StringValue(info, "FileDescription"), "");
  EXPECT_EQ(StringValue(info, "CompanyName"), "");

  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &fixed, &length));
  const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // Each DWORD packs two 16-bit parts: for 1.2.3, dwFileVersionMS is 0x00010002 and the high half
  // of dwFileVersionLS is 3. The fourth part, in the low half, is left out of the comparison.
  const std::string fileVersion = std::to_string(HIWORD(numbers->dwFileVersionMS)) + "." +
                                  std::to_string(LOWORD(numbers->dwFileVersionMS)) + "." +
                                  std::to_string(HIWORD(numbers->dwFileVersionLS));
  EXPECT_EQ(fileVersion, TARSEL_VERSION);
  EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_DLL));
}

}  // namespace
}  // namespace tarsel::wine
