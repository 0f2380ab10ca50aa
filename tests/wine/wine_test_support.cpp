/*
 * Lets tests compare exact bytes: buffers start filled with a marker, files are read and written
 * in binary mode, and expected messages are converted to the encoding the DLL answers in.
 */
#include "wine_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarsel::wine {

CallerBuffer::CallerBuffer() {
  std::memset(bytes, kUntouched, sizeof bytes);
}

std::string CallerBuffer::Prefix(std::size_t count) const {
  // The explicit length keeps NULs in the result; count must not exceed kBufferSize.
  return std::string(bytes, count);
}

bool CallerBuffer::UntouchedFrom(std::size_t from) const {
  for (std::size_t i = from; i < sizeof bytes; ++i) {
    // A written '#' looks the same as an untouched byte.
    if (bytes[i] != kUntouched) return false;
  }
  return true;
}

std::string TemporaryPath(const std::string& name) {
  char folder[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  return std::string(folder, length) + "tarsel-" + std::to_string(GetCurrentProcessId()) + "-" +
         name;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and a failed final
  // flush also returns false.
  return std::fclose(file) == 0 && whole;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char chunk[512];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, count);
  std::fclose(file);
  return true;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Gbk(const wchar_t* text) {
  // With length -1 the size includes the terminator: two double-byte characters give 5, and
  // pop_back leaves 4.
  const int size = WideCharToMultiByte(936, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(936, 0, text, -1, &bytes[0], size, nullptr, nullptr);
  bytes.pop_back();
  return bytes;
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

}  // namespace tarsel::wine
