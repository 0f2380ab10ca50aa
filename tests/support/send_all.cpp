/*
 * Writes bytes to a socket by cutting from the front what each send took, until the view is empty.
 */
#include "support/send_all.h"

#include <sys/socket.h>

#include <cerrno>

namespace tarsel::testing {

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace tarsel::testing
