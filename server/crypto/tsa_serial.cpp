/*
 * Hands out increasing serial numbers from a small text file. Each call takes a lock, reads the
 * last number, stores its successor and only then reports it, so a failure after the store skips a
 * number instead of repeating one. The lock is held until the call returns and its descriptor
 * closes.
 */
#include "crypto/tsa_serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarsel::server {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up the descriptor before closing, so the destructor cannot close it again, and reports
  // errors the destructor would swallow.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads errno, so it must run before any other call that could change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The stored serial: decimal digits and an optional line end, nothing else.
bool ReadSerial(const std::string& path, std::uint64_t* serial, std::string* error) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno != ENOENT) {
      *error = SystemError("cannot open", path);
      return false;
    }
    *serial = 0;
    return true;
  }
  // Ample for the longest valid content, 20 digits and a newline.
  char text[32];
  const ssize_t length = ::read(file.get(), text, sizeof text);
  if (length < 0) {
    *error = SystemError("cannot read", path);
    return false;
  }
  std::uint64_t value = 0;
  ssize_t i = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Stops before overflow: after 1844674407370955161 a 5 still fits, but a 6 breaks off and the
    // leftover digit makes the file count as damaged.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) break;
    value = value * 10 + digit;
  }
  const bool lineEndOnly = i == length || (i + 1 == length && text[i] == '\n');
  // An empty file is damaged too, not zero; only a missing file starts the count.
  if (i == 0 || !lineEndOnly) {
    *error = "the serial file " + path + " is damaged";
    return false;
  }
  *serial = value;
  return true;
}

bool WriteSerial(const std::string& path, std::uint64_t serial, std::string* error) {
  const std::string temporary = path + ".tmp";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    *error = SystemError("cannot create", temporary);
    return false;
  }
  const std::string text = std::to_string(serial) + "\n";
  // The data must be on disk and the close successful before the rename, or a faulty file could
  // replace the good one.
  if (::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(file.get()) != 0 || !file.Close()) {
    *error = SystemError("cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  // Replaces the old file in one step, so `path` holds either the old number or the new one.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = SystemError("cannot replace", path);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool NextTimeStampSerial(const std::string& path, std::uint64_t* serial, std::string* error) {
  // A separate file, because the rename puts a new file at `path` and a lock on the old one would
  // no longer exclude anyone.
  const std::string lockPath = path + ".lock";
  FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    *error = SystemError("cannot open", lockPath);
    return false;
  }
  // Each call opens the lock file anew, so flock excludes threads of this
  // process as well as other processes.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = SystemError("cannot lock", lockPath);
      return false;
    }
  }
  std::uint64_t last = 0;
  if (!ReadSerial(path, &last, error)) return false;
  // Adding one would wrap to 0 and start repeating serials.
  if (last == std::numeric_limits<std::uint64_t>::max()) {
    *error = "the serial numbers are used up";
    return false;
  }
  if (!WriteSerial(path, last + 1, error)) return false;
  *serial = last + 1;
  return true;
}

}  // namespace tarsel::server
