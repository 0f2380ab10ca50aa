/*
 * Writes an answer to a hidden temporary beside its target and renames it over the target, so that
 * a reader of that name finds the old content or the new, never a part. OpenTemporary sets
 * descriptor_ and temporaryPath_, Write fills the descriptor, and ReplaceTarget puts the mode and
 * then the name in place. Devices and pipes are written directly, marked by inPlace_.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/answer_file.h"

namespace tarsel::platform {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  // The mask can be read only by setting it, so it is put back at once; 022 gives 0666 & ~022 =
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool AnswerFile::OpenTemporary() {
  struct stat existing {};
  if (::stat(finalPath_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (::access(finalPath_.c_str(), W_OK) != 0) return false;
    // A file in no folder (a memfd's /proc/self/fd path) has no name to
    // rename over, so it is written in place too.
    if (!S_ISREG(existing.st_mode) || existing.st_nlink == 0) {
      descriptor_ = ::open(finalPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (descriptor_ < 0) return false;
      inPlace_ = true;
      temporaryPath_ = finalPath_;
      return true;
    }
    // With links resolved, the rename replaces the file a link points to, not the link.
    if (char* real = ::realpath(finalPath_.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  std::string pattern = DirectoryOf(target_) + "/." + BaseNameOf(target_) + ".XXXXXX";
  descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor_ < 0) return false;
  temporaryPath_ = std::move(pattern);
  return true;
}

bool AnswerFile::Write(const char* bytes, std::size_t count) {
  while (count != 0) {
    const ssize_t written = ::write(descriptor_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AnswerFile::CloseDescriptor(int descriptor) {
  return ::close(descriptor) == 0;
}

void AnswerFile::RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

bool AnswerFile::ReplaceTarget() {
  struct stat existing {};
  // mkostemp creates the file as 0600, so the target's own permission bits, or the umask default,
  // go on before the rename.
  const mode_t mode =
      ::stat(target_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
  return ::chmod(temporaryPath_.c_str(), mode) == 0 &&
         ::rename(temporaryPath_.c_str(), target_.c_str()) == 0;
}

}  // namespace tarsel::platform
