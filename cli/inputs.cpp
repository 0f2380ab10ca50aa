/*
 * Resolves the input forms of a command line to bytes or paths, and finds the token and the CA
 * file through ordered fallbacks. One InputReader serves a whole call: it holds the single claim
 * on standard input and the memory file that input may be spooled to, so it must outlive every use
 * of a path it returned. Bad input ends in a UsageError.
 */
#include "inputs.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tarsel/client.hpp"

namespace tarsel::cli {
namespace {

std::string SystemReason() {
  return std::strerror(errno);
}

// Links are followed, so a link to a regular file passes, while a directory, a pipe or a missing
// path does not.
bool IsReadableRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

// A file of tarsel-server's data directory when started without --data-dir.
std::string DefaultServerFile(const char* name) {
  // An empty XDG_DATA_HOME counts as unset. Without HOME the path becomes relative to the current
  // directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/tarsel-server/" + name;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/tarsel-server/" + name;
}

}  // namespace

MemoryFile::MemoryFile() : descriptor_(::memfd_create("tarsel", MFD_CLOEXEC)) {
  if (descriptor_ < 0) throw UsageError("cannot make a file in memory: " + SystemReason());
  // Opening this path reaches the same memory through the descriptor, so it works while the
  // descriptor is open and, because of /proc/self, in this process.
  path_ = "/proc/self/fd/" + std::to_string(descriptor_);
}

MemoryFile::~MemoryFile() {
  ::close(descriptor_);
}

std::string ReadWholeFile(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read " + what + " from " + path + ": " + SystemReason());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw UsageError("cannot read " + what + " from " + path);
  return std::move(bytes).str();
}

std::string InputReader::TakeStandardInput(const std::string& what) {
  // The first taker's name is kept for the message to the second: with --token-file - after an
  // input from -, the error names that input as the holder.
  if (stdinTakenBy_) {
    throw UsageError("standard input is already the " + *stdinTakenBy_ + "; " + what +
                     " cannot be - too");
  }
  stdinTakenBy_ = what;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string InputReader::Text(const std::string& spec, const std::string& what) {
  if (spec == "-") return TakeStandardInput(what);
  if (!spec.empty() && spec[0] == '@') return ReadWholeFile(spec.substr(1), what);
  return spec;
}

std::string InputReader::Path(const std::string& spec, const std::string& what) {
  if (spec == "-") {
    const std::string bytes = TakeStandardInput(what);
    spooled_.emplace();
    std::ofstream out(spooled_->path(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed write to light before the path is handed out; the stream's
    // destructor would drop the error and leave a short file to be read.
    if (!out.flush()) throw UsageError("cannot keep standard input in " + spooled_->path());
    return spooled_->path();
  }
  if (!IsReadableRegularFile(spec)) {
    throw UsageError("the " + what + " " + spec + " is not a readable file");
  }
  return spec;
}

std::string InputReader::Secret(const std::string& spec, const std::string& what) {
  constexpr std::string_view kEnvironment = "env:";
  std::string secret;
  // compare clips the count to the length of spec, so a value shorter than the prefix is simply
  // unequal. What the variable holds is taken literally, with no further @ or - handling.
  if (spec.compare(0, kEnvironment.size(), kEnvironment) == 0) {
    const std::string name = spec.substr(kEnvironment.size());
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) throw UsageError("the " + what + ": " + name + " is not set");
    secret = value;
  } else {
    secret = Text(spec, what);
  }
  // At most one line end goes, LF before CR: "key\r\n" gives "key", but "key\n\n" keeps one
  // newline.
  if (!secret.empty() && secret.back() == '\n') secret.pop_back();
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  return secret;
}

std::string LoadToken(const std::string& tokenFile, InputReader& reader) {
  if (!tokenFile.empty()) {
    // A dash goes through the reader so that it counts as the one use of standard input; anything
    // else is a plain path, without an @.
    const std::string text =
        tokenFile == "-" ? reader.Text("-", "token") : ReadWholeFile(tokenFile, "the token");
    const std::string token = TokenFromTokenFile(text);
    // A named but empty file is an error and does not fall through to TARSEL_TOKEN.
    if (token.empty()) throw UsageError("the token file " + tokenFile + " is empty");
    return token;
  }
  if (const char* token = std::getenv("TARSEL_TOKEN"); token != nullptr && *token != '\0') {
    return token;
  }
  const std::string fallback = DefaultServerFile("app-token");
  if (IsReadableRegularFile(fallback))
    return TokenFromTokenFile(ReadWholeFile(fallback, "the token"));
  throw UsageError(
      "no token: give --token-file FILE (a server's DIR/app-token) or set TARSEL_TOKEN");
}

void ChooseTrustFile(const std::string& caFile) {
  if (!caFile.empty()) {
    if (!IsReadableRegularFile(caFile)) throw UsageError("cannot read the CA file " + caFile);
    // Else the library would say only that the CA file cannot be read, not which.
    if (ReadWholeFile(caFile, "the CA file").find("-----BEGIN CERTIFICATE-----") ==
        std::string::npos) {
      throw UsageError("the CA file " + caFile + " holds no PEM certificate");
    }
    ::setenv("TARSEL_CA_FILE", caFile.c_str(), 1);
    return;
  }
  // A value already in the environment is kept unread and unchecked here; an empty one counts as
  // unset.
  if (const char* named = std::getenv("TARSEL_CA_FILE"); named != nullptr && *named != '\0') {
    return;
  }
  const std::string fallback = DefaultServerFile("root-ca.pem");
  if (IsReadableRegularFile(fallback)) ::setenv("TARSEL_CA_FILE", fallback.c_str(), 1);
}

}  // namespace tarsel::cli
