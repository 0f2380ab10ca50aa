// Files an operator puts in place for the server: read only when they are
// regular files, never waiting on a FIFO or device, and a secret one named
// in the log when others than its owner may read it.
#ifndef TARSEL_SERVER_OPERATOR_FILES_H
#define TARSEL_SERVER_OPERATOR_FILES_H

#include <string>

#include "crypto/result.h"

namespace tarsel::server {

// True when nothing is at `path`, not even a dangling link.
bool NothingAt(const std::string& path);

// The whole file, opened as OpenRegularFile does; a failure whose reason
// names it when it cannot be opened or read.
TextResult ReadRegularFile(const std::string& path);

// Logs a warning with the file's mode when its group or others have any
// access to it, as ssh does for a private key.
void WarnIfNotPrivate(const std::string& path);

}  // namespace tarsel::server

#endif
