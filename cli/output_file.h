// An answer's file under -o: the library's AnswerFile, made before anything
// is sent, and removed when a signal stops the tool.
#ifndef TARSEL_CLI_OUTPUT_FILE_H
#define TARSEL_CLI_OUTPUT_FILE_H

#include <string>
#include <string_view>

#include "tarsel/client.hpp"

namespace tarsel::cli {

class OutputFile {
 public:
  // Makes the temporary file (0600) at once, so that an output that cannot be
  // written is a UsageError before anything is sent.
  explicit OutputFile(std::string finalPath);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  const std::string& finalPath() const { return finalPath_; }
  // Where a file operation writes the server's answer as it arrives.
  tarsel::AnswerFile& file() { return file_; }
  void Write(std::string_view bytes);
  // Renames the temporary file to the final name (AnswerFile::Commit).
  void Commit();

 private:
  std::string finalPath_;
  tarsel::AnswerFile file_;
};

}  // namespace tarsel::cli

#endif
