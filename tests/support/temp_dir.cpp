/*
 * Ties a uniquely named scratch folder to an object's lifetime and reads and writes small files
 * whole, as raw bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarsel::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` is the real folder's name only once this
  // succeeds.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(std::string_view name) const {
  return root_ + "/" + std::string(name);
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also sets the stream's fail state, so this check covers it too.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open reads as end of file at once, so a missing file looks like an empty one.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  // Follows symbolic links: a dangling one counts as absent.
  return std::filesystem::exists(path);
}

}  // namespace tarsel::testing
