// Where the tool's inputs come from: a value on the command line, @FILE for
// a file's bytes, or - for standard input; and the application token.
#ifndef TARSEL_CLI_INPUTS_H
#define TARSEL_CLI_INPUTS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarsel::cli {

// A mistake in how the tool was called: reported, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file in memory that has a path for the library to open: plaintext that
// passes through the tool never touches a disk, and nothing is left behind
// whether the tool exits or is stopped by a signal.
class MemoryFile {
 public:
  MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();
  const std::string& path() const { return path_; }

 private:
  int descriptor_ = -1;
  std::string path_;
};

// Reads input values; standard input may be taken by one of them only.
class InputReader {
 public:
  // "-" is standard input, "@FILE" the file's bytes (exactly, nothing
  // stripped), anything else the value itself.
  std::string Text(const std::string& spec, const std::string& what);
  // A path to read from: "-" spools standard input to a temporary file;
  // anything else must be a readable regular file.
  std::string Path(const std::string& spec, const std::string& what);
  // A secret: as Text, and env:NAME for an environment variable; one final
  // line end is no part of it.
  std::string Secret(const std::string& spec, const std::string& what);

 private:
  std::string TakeStandardInput(const std::string& what);

  std::optional<std::string> stdinTakenBy_;
  std::optional<MemoryFile> spooled_;
};

// The whole file, or UsageError naming `what`.
std::string ReadWholeFile(const std::string& path, const std::string& what);

// The token: the first line of --token-file (- for standard input), else
// TARSEL_TOKEN, else the app-token of the server's default data directory
// when it exists.
std::string LoadToken(const std::string& tokenFile, InputReader& reader);

// The CA file a TLS open trusts besides the system's store, found as the
// token is: --ca-file FILE, else TARSEL_CA_FILE, else the root CA of
// tarsel-server's default data directory. Leaves it in TARSEL_CA_FILE,
// where the library reads it.
void ChooseTrustFile(const std::string& caFile);

}  // namespace tarsel::cli

#endif
