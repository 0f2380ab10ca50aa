/*
 * Looks at and reads files by path: a failed read comes back as a result with its reason, while
 * the permission check only logs.
 */
#include "operator_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/keys.h"
#include "request_log.h"

namespace tarsel::server {

bool NothingAt(const std::string& path) {
  struct stat info {};
  // Another error, such as EACCES, does not prove the path empty and gives false.
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

TextResult ReadRegularFile(const std::string& path) {
  CryptoResult<FilePtr> file = OpenRegularFile(path);
  if (!file.ok()) return PassOn(std::move(file));
  std::string bytes;
  char chunk[16 * 1024];
  // A count of zero means the end or an error; ferror tells them apart, so a partial read is not
  // returned as whole.
  while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.value.get())) {
    bytes.append(chunk, count);
  }
  if (std::ferror(file.value.get()) != 0) {
    return Fail("cannot read " + path + ": " + std::strerror(errno));
  }
  return Ok(std::move(bytes));
}

void WarnIfNotPrivate(const std::string& path) {
  struct stat info {};
  // Mode 0640 leaves 040 under the mask and warns; 0600 leaves 0.
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  LogEvent(
      path + " has mode " + mode + ": its group or others may read this secret; chmod 600 " + path,
      LogLevel::kWarn);
}

}  // namespace tarsel::server
