// An answer's file under -o: written to a temporary file beside its final
// name and renamed there once whole, so that the final name never holds half
// an answer, whether the call fails or a signal stops the tool.
#ifndef TARSEL_CLI_OUTPUT_FILE_H
#define TARSEL_CLI_OUTPUT_FILE_H

#include <string>
#include <string_view>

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
  // Where the answer is written until Commit.
  const std::string& path() const { return temporaryPath_; }
  void Write(std::string_view bytes);
  // Renames the temporary file to the final name: an existing file keeps its
  // mode, a new one gets the mode `> FILE` would give it.
  void Commit();

 private:
  std::string finalPath_;
  std::string target_;  // the file a symbolic link at finalPath_ names, else finalPath_
  std::string temporaryPath_;
  bool committed_ = false;
};

}  // namespace tarsel::cli

#endif
