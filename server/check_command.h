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
#include "subcommand.h"

namespace tarsel::server {

class CheckCommand : public Subcommand {
 public:
  // Adds the subcommand, with serve's flags, to `app`.
  explicit CheckCommand(CLI::App& app);

  int Run() const override;

 private:
  SettingOptions options_;
  std::string dir_;
};

}  // namespace tarsel::server

#endif
