// The size of an open file, as wide as the system's files are large.
#ifndef TARSEL_PLATFORM_FILE_SIZE_H
#define TARSEL_PLATFORM_FILE_SIZE_H

#include <cstdint>
#include <cstdio>

namespace tarsel::platform {

// False when the system cannot say; a 32-bit process measures files past
// 4 GiB too, since it never holds them whole.
bool FileSize(std::FILE* file, std::uint64_t* size);

}  // namespace tarsel::platform

#endif
