// A local input file read in order into the request as it goes out.
#ifndef TARSEL_API_INPUT_FILE_H
#define TARSEL_API_INPUT_FILE_H

#include <cstdio>

#include "protocol/frame.h"

namespace tarsel {

// Opens the file ("rb") only when the frame is laid out, after every
// argument check, and closes it once its measured size has been read. A file
// that cannot be opened or whose size cannot be found fails the layout; one
// that yields fewer bytes than its size fails the read. Bytes past the size
// taken (a file that grows meanwhile) are never read.
class InputFile final : public ParamSource {
 public:
  explicit InputFile(const char* path) : path_(path) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override { Close(); }

  bool Measure(std::uint64_t* length) override;
  bool WriteTo(char* destination, std::size_t size) override;

 private:
  void Close();

  const char* path_;
  std::FILE* file_ = nullptr;
  std::uint64_t unread_ = 0;
};

}  // namespace tarsel

#endif
