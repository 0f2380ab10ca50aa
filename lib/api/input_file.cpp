#include "api/input_file.h"

#include <cerrno>
#include <new>

#include "platform/file_size.h"

namespace tarsel {

bool InputFile::Measure(std::uint64_t* length) {
  file_ = std::fopen(path_, "rb");
  // A stream that could not be allocated is a memory failure, not a file
  // that cannot be opened.
  if (file_ == nullptr && errno == ENOMEM) throw std::bad_alloc();
  if (file_ == nullptr || !platform::FileSize(file_, &unread_)) return false;
  *length = unread_;
  return true;
}

bool InputFile::WriteTo(char* destination, std::size_t size) {
  if (file_ == nullptr || size > unread_) return false;
  const bool whole = size == 0 || std::fread(destination, 1, size, file_) == size;
  unread_ -= size;
  if (!whole || unread_ == 0) Close();
  return whole;
}

void InputFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace tarsel
