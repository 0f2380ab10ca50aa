#include "operator_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "request_log.h"

namespace tarsel::server {

bool NothingAt(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* reason) {
  // Non-blocking, so that a FIFO put there opens at once and is refused
  // below instead of holding the thread until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool read = ::fstat(fd, &info) == 0;
  if (read && !S_ISREG(info.st_mode)) {
    ::close(fd);
    *reason = path + " is not a regular file";
    return false;
  }
  bytes->clear();
  char chunk[16 * 1024];
  while (read) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    read = count > 0;
    if (read) bytes->append(chunk, static_cast<std::size_t>(count));
  }
  if (!read) *reason = "cannot read " + path + ": " + std::strerror(errno);
  ::close(fd);
  return read;
}

void WarnIfNotPrivate(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  LogEvent(
      path + " has mode " + mode + ": its group or others may read this secret; chmod 600 " + path,
      LogLevel::kWarn);
}

}  // namespace tarsel::server
