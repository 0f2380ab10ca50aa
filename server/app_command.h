// `tarsel-server app ...`: add, list, rotate, retire-token and remove the
// applications of a data directory. A running server takes the change at
// its next SIGHUP.
#ifndef TARSEL_SERVER_APP_COMMAND_H
#define TARSEL_SERVER_APP_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "subcommand.h"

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

class AppCommand : public Subcommand {
 public:
  // Adds `app` and its subcommands to `parent`.
  explicit AppCommand(CLI::App& parent);

  // Runs the parsed subcommand of `app`: 0 when done, 1 when the data
  // directory refused it, 2 for a bad name, family, rate or time.
  int Run() const override;

 private:
  AppCommandLine line_;
};

}  // namespace tarsel::server

#endif
