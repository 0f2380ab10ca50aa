/*
 * Carries an answer file from Open to one of two ends, Commit or Discard, after which it cannot be
 * opened again. Callers write in between, and the destructor discards whatever was not committed.
 */
#include "platform/answer_file.h"

#include <cerrno>
#include <utility>

namespace tarsel::platform {

AnswerFile::AnswerFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), target_(finalPath_) {}

AnswerFile::~AnswerFile() {
  if (!committed_) Discard();
}

void AnswerFile::Discard() {
  RemoveTemporary();
  discarded_ = true;
}

bool AnswerFile::Open() {
  if (IsOpen()) return true;
  if (discarded_ || committed_) {
    errno = EBADF;
    return false;
  }
  return OpenTemporary();
}

bool AnswerFile::Commit() {
  if (committed_) return true;
  const int descriptor = descriptor_;
  // Cleared before the close, so that Discard on the failure path does not close the same
  // descriptor twice.
  descriptor_ = -1;
  if (descriptor < 0) errno = EBADF;
  // The order matters: the file is closed before it is renamed, and one written in place is never
  // renamed.
  if (descriptor < 0 || !CloseDescriptor(descriptor) || (!inPlace_ && !ReplaceTarget())) {
    // Saved because the cleanup's own system calls may overwrite errno.
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  committed_ = true;
  return true;
}

void AnswerFile::RemoveTemporary() {
  if (descriptor_ >= 0) CloseDescriptor(descriptor_);
  descriptor_ = -1;
  // A device or pipe opened in place is not ours to delete.
  if (!inPlace_ && !temporaryPath_.empty()) RemoveFile(temporaryPath_);
  temporaryPath_.clear();
}

}  // namespace tarsel::platform
