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

}  // namespace tarsel::platform
