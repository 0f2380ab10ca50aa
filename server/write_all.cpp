/*
 * Loops over write from the first unwritten byte, so a short count only advances the offset and an
 * interrupted call is repeated.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace tarsel::server {

std::size_t WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

}  // namespace tarsel::server
