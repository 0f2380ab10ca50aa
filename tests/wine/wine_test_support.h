// Small helpers of the wine tests: caller buffers that show what was written
// into them, files in the Windows temporary folder, and GBK texts.
#ifndef TARSEL_TESTS_WINE_WINE_TEST_SUPPORT_H
#define TARSEL_TESTS_WINE_WINE_TEST_SUPPORT_H

#include <windows.h>

#include <string>

namespace tarsel::wine {

constexpr char kUntouched = '#';
constexpr std::size_t kBufferSize = 256;

// A caller buffer prefilled with kUntouched.
struct CallerBuffer {
  char bytes[kBufferSize];
  CallerBuffer();
  // The first `count` bytes.
  std::string Prefix(std::size_t count) const;
  // Whether every byte from `from` on still holds kUntouched.
  bool UntouchedFrom(std::size_t from) const;
};

// A path in the Windows temporary folder, unique to this process.
std::string TemporaryPath(const std::string& name);
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The file's bytes; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* bytes);
bool FileExists(const std::string& path);

// `text` in code page 936, converted by the system, without a NUL.
std::string Gbk(const wchar_t* text);

// The environment variable `name`, empty when unset: what
// tests/wine/run_against_server.sh passes on.
std::string Setting(const char* name);

}  // namespace tarsel::wine

#endif
