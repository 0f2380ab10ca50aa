/*
 * Measures an open stream through its descriptor with a 64-bit length; failure leaves size
 * unwritten.
 */
#include <io.h>

#include "platform/file_size.h"

namespace tarsel::platform {

bool FileSize(std::FILE* file, std::uint64_t* size) {
  const long long length = ::_filelengthi64(::_fileno(file));
  if (length < 0) return false;
  *size = static_cast<std::uint64_t>(length);
  return true;
}

}  // namespace tarsel::platform
