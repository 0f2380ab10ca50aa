// `tarsel-server check [DIR]`: a dry run of serve. It loads all that serve
// would, binds each listener and lets it go at once, prints a line a step,
// and exits with the status serve would refuse the same fault with. It
// writes nothing: not the default directory serve would make, not the log
// file.
#ifndef TARSEL_SERVER_CHECK_COMMAND_H
#define TARSEL_SERVER_CHECK_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "setting_options.h"

namespace tarsel::server {

class CheckCommand {
 public:
  // Adds the subcommand, with serve's flags, to `app`.
  explicit CheckCommand(CLI::App& app);

  bool Parsed() const { return command_->parsed(); }
  // The exit status.
  int Run() const;

 private:
  CLI::App* const command_;
  SettingOptions options_;
  std::string dir_;
};

}  // namespace tarsel::server

#endif
