// What the user can do about a failure the tool can tell apart: one clause
// after the failure's own line.
#ifndef TARSEL_CLI_FAILURE_HINT_H
#define TARSEL_CLI_FAILURE_HINT_H

#include <string>

#include "tarsel/client.hpp"

namespace tarsel::cli {

// Empty when there is nothing to add.
std::string HintFor(const tarsel::Error& error);

}  // namespace tarsel::cli

#endif
