// A bash completion script made from the commands and options the tool
// itself declares, so that it cannot drift from them.
#ifndef TARSEL_CLI_COMPLETION_H
#define TARSEL_CLI_COMPLETION_H

#include <CLI/CLI.hpp>
#include <string>

namespace tarsel::cli {

std::string BashCompletion(const CLI::App& app);

}  // namespace tarsel::cli

#endif
