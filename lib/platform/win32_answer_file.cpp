/*
 * Writes an answer to a temporary beside its target and moves it over the target at the end, while
 * anything that is not a disk file takes the bytes directly. OpenTemporary chooses between the two
 * and sets descriptor_ and temporaryPath_, and Write fills that descriptor. It has to be closed
 * before ReplaceTarget, as Windows does not move a file that _open still holds.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/answer_file.h"

namespace tarsel::platform {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool AnswerFile::OpenTemporary() {
  const DWORD attributes = GetFileAttributesA(finalPath_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return false;
  }
  // A device (NUL, a console) takes the answer under its own name, as it
  // cannot be renamed over.
  const HANDLE existing =
      CreateFileA(finalPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      // On success the descriptor owns the handle and closing it closes both; on failure the
      // handle still has to be closed here.
      descriptor_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(existing), _O_WRONLY | _O_BINARY);
      if (descriptor_ < 0) {
        CloseHandle(existing);
        return false;
      }
      inPlace_ = true;
      temporaryPath_ = finalPath_;
      return true;
    }
    CloseHandle(existing);
  }
  std::string directory = DirectoryOf(target_);
  if (directory == ".") directory.clear();
  // A name no other caller takes at the same time: this process's id and a
  // count, tried until one is free.
  static volatile LONG made = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = directory + "." + BaseNameOf(target_) + "." +
                                  std::to_string(GetCurrentProcessId()) + "." +
                                  std::to_string(InterlockedIncrement(&made));
    // _O_EXCL makes the check and the creation one step: a name already taken fails with EEXIST
    // and the next count is tried, up to 100 times.
    descriptor_ = ::_open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    if (descriptor_ >= 0) {
      temporaryPath_ = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AnswerFile::Write(const char* bytes, std::size_t count) {
  while (count != 0) {
    // _write returns an int, so a piece is capped at INT_MAX for its count to fit, and the loop
    // writes the rest.
    const auto piece = static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX));
    const int written = ::_write(descriptor_, bytes, piece);
    if (written < 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Any failure here reads as EACCES to the caller, as MoveFileEx sets no errno.
bool AnswerFile::CloseDescriptor(int descriptor) {
  if (::_close(descriptor) == 0) return true;
  errno = EACCES;
  return false;
}

void AnswerFile::RemoveFile(const std::string& path) {
  ::_unlink(path.c_str());
}

bool AnswerFile::ReplaceTarget() {
  if (MoveFileExA(temporaryPath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = EACCES;
  return false;
}

}  // namespace tarsel::platform
