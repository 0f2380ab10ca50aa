/*
 * Measures an open stream through its descriptor, so the read position stays put; failure leaves
 * size unwritten.
 */
#include <sys/stat.h>

#include "platform/file_size.h"

namespace tarsel::platform {

bool FileSize(std::FILE* file, std::uint64_t* size) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0 || status.st_size < 0) return false;
  *size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

}  // namespace tarsel::platform
