// A file that appears under its name only whole: written under a temporary
// name beside it and renamed over it once every byte is in, so that a failed
// call leaves neither half an answer nor the temporary file.
#ifndef TARSEL_PLATFORM_ANSWER_FILE_H
#define TARSEL_PLATFORM_ANSWER_FILE_H

#include <cstddef>
#include <string>

namespace tarsel::platform {

class AnswerFile {
 public:
  // Touches nothing until Open.
  explicit AnswerFile(std::string finalPath);
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~AnswerFile();

  // Creates the temporary file (0600 on POSIX) in the final name's folder.
  // An existing device or pipe there (/dev/null, NUL), or a file in no
  // folder (a memfd), is opened in its place and written rather than
  // replaced; a symbolic link keeps pointing where it did and the file it
  // names gets the answer. False, with errno set, for a folder or a file that
  // cannot be written, and after Discard; true at once when already open.
  bool Open();
  bool IsOpen() const { return descriptor_ >= 0; }
  // Every byte or false, errno set.
  bool Write(const char* bytes, std::size_t count);
  // Closes the file and renames it to the final name: an existing file keeps
  // its mode, a new one gets what `> FILE` would give it. False, with the
  // temporary file removed, when that fails.
  bool Commit();

  // Closes and removes the temporary file now; a later Open or Commit fails.
  void Discard();

  const std::string& finalPath() const { return finalPath_; }
  // Where the bytes go until Commit; empty before Open.
  const std::string& path() const { return temporaryPath_; }

 private:
  // Open's work on this system, once it is known to be wanted.
  bool OpenTemporary();
  void RemoveTemporary();
  // The system calls Commit and RemoveTemporary make; false with errno set.
  static bool CloseDescriptor(int descriptor);
  static void RemoveFile(const std::string& path);
  // Puts the closed temporary file under target_'s name.
  bool ReplaceTarget();

  std::string finalPath_;
  std::string target_;  // the file a symbolic link at finalPath_ names, else finalPath_
  std::string temporaryPath_;
  // An int on both systems: a POSIX descriptor, or a C runtime one on Windows.
  int descriptor_ = -1;
  bool inPlace_ = false;  // a device or pipe written under its own name
  bool committed_ = false;
  bool discarded_ = false;
};

}  // namespace tarsel::platform

#endif
