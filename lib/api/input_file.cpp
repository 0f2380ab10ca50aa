#include "api/input_file.h"

#include <cerrno>
#include <new>

namespace tarsel {

bool InputFile::Measure(std::uint64_t* length) {
  file_ = std::fopen(path_, "rb");
  // A stream that could not be allocated is a memory failure, not a file
  // that cannot be opened.
  if (file_ == nullptr && errno == ENOMEM) throw std::bad_alloc();
  if (file_ == nullptr) return false;
  // Where long is 32 bits a file past 2 GiB fails here; no frame carries it.
  if (std::fseek(file_, 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file_);
  if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  size_ = static_cast<std::uint64_t>(end);
  *length = size_;
  return true;
}

bool InputFile::WriteTo(char* destination) {
  const bool whole = size_ == 0 || std::fread(destination, 1, size_, file_) == size_;
  Close();
  return whole;
}

void InputFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tarsel
