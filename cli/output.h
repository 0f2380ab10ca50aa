// How answers and failures leave the tool: plain on standard output (or
// into -o FILE), or one JSON object for scripts.
#ifndef TARSEL_CLI_OUTPUT_H
#define TARSEL_CLI_OUTPUT_H

#include <string>
#include <string_view>

#include "output_file.h"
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
  OutputFile* file = nullptr;  // -o FILE; null for standard output
};

// Writes the answer, into -o FILE under its final name only once whole;
// false (reported as a usage error) when the output file cannot be written.
bool WriteAnswer(const std::string& command, const Answer& answer, const OutputOptions& options);
// The failure on standard error, and as JSON on standard output with --json;
// returns the exit status it stands for.
int WriteFailure(const std::string& command, const tarsel::Error& error,
                 const OutputOptions& options);
// A mistake in the call (exit status 2), in the same two ways.
int WriteUsageError(const std::string& command, const std::string& message, bool json);

}  // namespace tarsel::cli

#endif
