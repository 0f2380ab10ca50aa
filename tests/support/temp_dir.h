// A folder of scratch files for a test or for the helpers that start
// programs for one, removed with everything in it; and files read back.
#ifndef TARSEL_TESTS_SUPPORT_TEMP_DIR_H
#define TARSEL_TESTS_SUPPORT_TEMP_DIR_H

#include <string>
#include <string_view>

namespace tarsel::testing {

class TempDir {
 public:
  // A new folder `prefix`-XXXXXX in the system's temporary folder; throws
  // when it cannot be made.
  explicit TempDir(std::string_view prefix = "tarsel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view name) const;
  // Writes `bytes` as the file `name` and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string root_;
};

// The whole file, or empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

}  // namespace tarsel::testing

#endif
