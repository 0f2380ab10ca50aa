// How answers and failures leave the tool: plain on standard output (or
// into -o FILE), or one JSON object for scripts.
#ifndef TARSEL_CLI_OUTPUT_H
#define TARSEL_CLI_OUTPUT_H

#include <string>
#include <string_view>

#include "tarsel/client.hpp"

namespace tarsel::cli {

struct Answer {
  enum class Kind {
    kNone,   // a check or a setting that succeeded
    kText,   // a text answer
    kBytes,  // a bytes answer, exact
    kFile,   // the answer is in the file at `path`
  };
  Kind kind = Kind::kNone;
  std::string bytes;
  std::string path;
};

struct OutputOptions {
  bool json = false;
  std::string outputPath;  // empty or "-": standard output
};

std::string JsonString(std::string_view text);
std::string Base64(std::string_view bytes);
bool IsValidUtf8(std::string_view text);

// Writes the answer; false (with the reason on standard error) when the
// output file cannot be written.
bool WriteAnswer(const std::string& command, const Answer& answer, const OutputOptions& options);
// The failure on standard error in UTF-8, and as JSON on standard output
// with --json.
void WriteFailure(const std::string& command, const tarsel::Error& error,
                  const OutputOptions& options);

}  // namespace tarsel::cli

#endif
