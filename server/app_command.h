// `tarsel-server app ...`: add, list, rotate, retire-token and remove the
// applications of a data directory. A running server takes the change at
// its next SIGHUP.
#ifndef TARSEL_SERVER_APP_COMMAND_H
#define TARSEL_SERVER_APP_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

namespace tarsel::server {

struct AppCommandLine {
  // The subcommand of `app` that was given.
  CLI::App* add = nullptr;
  CLI::App* list = nullptr;
  CLI::App* rotate = nullptr;
  CLI::App* retireToken = nullptr;
  CLI::App* remove = nullptr;
  std::string name;
  std::string allow;
  std::string rate;
  std::string expires;
  // Empty for DefaultDataDirectory(), as serve finds it.
  std::string dataDir;
};

// Adds `app` and its subcommands to `parent`, parsing into `line`.
CLI::App* AddAppCommand(CLI::App& parent, AppCommandLine* line);

// Runs the parsed subcommand: 0 when done, 1 when the data directory
// refused it, 2 for a bad name, family, rate or time.
int RunAppCommand(const AppCommandLine& line);

}  // namespace tarsel::server

#endif
