#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "inputs.h"

namespace tarsel::cli {
namespace {

// The one temporary file a signal must remove: a handler may only read a
// plain buffer, and the tool writes one output per call.
char pendingPath[4096];

void RemovePendingAndStop(int signalNumber) {
  if (pendingPath[0] != '\0') ::unlink(pendingPath);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void RemoveOnSignals(const std::string& path) {
  if (path.size() >= sizeof pendingPath) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = RemovePendingAndStop;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
}

void ForgetOnSignals() {
  pendingPath[0] = '\0';
}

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
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

[[noreturn]] void CannotWrite(const std::string& path, int error) {
  throw UsageError("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

OutputFile::OutputFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), target_(finalPath_) {
  struct stat existing {};
  if (::stat(finalPath_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) CannotWrite(finalPath_, EISDIR);
    if (::access(finalPath_.c_str(), W_OK) != 0) CannotWrite(finalPath_, errno);
    // A device or a pipe (/dev/null, /dev/stdout) takes the answer as it
    // comes: renaming over it would replace it.
    if (!S_ISREG(existing.st_mode)) {
      temporaryPath_ = finalPath_;
      committed_ = true;
      return;
    }
    // Through a symbolic link to the file it names, which keeps the link.
    if (char* real = ::realpath(finalPath_.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  std::string pattern = DirectoryOf(target_) + "/." + BaseNameOf(target_) + ".XXXXXX";
  const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) CannotWrite(finalPath_, errno);
  ::close(descriptor);
  temporaryPath_ = std::move(pattern);
  RemoveOnSignals(temporaryPath_);
}

OutputFile::~OutputFile() {
  if (committed_) return;
  ::unlink(temporaryPath_.c_str());
  ForgetOnSignals();
}

void OutputFile::Write(std::string_view bytes) {
  const int descriptor = ::open(temporaryPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (descriptor < 0) CannotWrite(finalPath_, errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(descriptor);
      CannotWrite(finalPath_, error);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(descriptor) != 0) CannotWrite(finalPath_, errno);
}

void OutputFile::Commit() {
  if (committed_) return;
  struct stat existing {};
  const mode_t mode =
      ::stat(target_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
  if (::chmod(temporaryPath_.c_str(), mode) != 0 ||
      ::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
    CannotWrite(finalPath_, errno);
  }
  committed_ = true;
  ForgetOnSignals();
}

}  // namespace tarsel::cli
