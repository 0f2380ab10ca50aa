// A local input file read straight into its place in the request frame.
#ifndef TARSEL_API_INPUT_FILE_H
#define TARSEL_API_INPUT_FILE_H

#include <cstdio>

#include "protocol/frame.h"

namespace tarsel {

// Opens the file ("rb") only when the frame is built, after every argument
// check, and closes it before the frame is sent. A file that cannot be
// opened, whose size cannot be found, or that yields fewer bytes than its
// size fails the build.
class InputFile final : public ParamSource {
 public:
  explicit InputFile(const char* path) : path_(path) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override { Close(); }

  bool Measure(std::uint64_t* length) override;
  bool WriteTo(char* destination) override;

 private:
  void Close();

  const char* path_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace tarsel

#endif
