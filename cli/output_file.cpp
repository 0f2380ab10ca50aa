#include "output_file.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "inputs.h"

namespace tarsel::cli {
namespace {

// The one temporary file a signal must remove: a handler may only read a
// plain buffer, and the tool writes one output per call.
char pendingPath[4096];

void RemovePendingAndStop(int signalNumber) {
  if (pendingPath[0] != '\0') ::unlink(pendingPath);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void RemoveOnSignals(const std::string& path) {
  if (path.size() >= sizeof pendingPath) return;
  std::memcpy(pendingPath, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = RemovePendingAndStop;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
}

void ForgetOnSignals() {
  pendingPath[0] = '\0';
}

[[noreturn]] void CannotWrite(const std::string& path, int error) {
  throw UsageError("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

OutputFile::OutputFile(std::string finalPath)
    : finalPath_(std::move(finalPath)), file_(finalPath_) {
  if (!file_.Open()) CannotWrite(finalPath_, errno);
  // A device written in place is never removed.
  if (file_.temporaryPath() != finalPath_) RemoveOnSignals(file_.temporaryPath());
}

OutputFile::~OutputFile() {
  ForgetOnSignals();
}

void OutputFile::Write(std::string_view bytes) {
  if (!file_.Write(bytes)) CannotWrite(finalPath_, errno);
}

void OutputFile::Commit() {
  ForgetOnSignals();
  if (!file_.Commit()) CannotWrite(finalPath_, errno);
}

}  // namespace tarsel::cli
