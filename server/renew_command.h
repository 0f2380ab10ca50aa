// tarsel-server renew: a serving certificate issued anew, for a running
// server to take at its next reload.
#ifndef TARSEL_SERVER_RENEW_COMMAND_H
#define TARSEL_SERVER_RENEW_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "data_directory.h"

namespace tarsel::server {

class RenewCommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit RenewCommand(CLI::App& app);

  bool Parsed() const { return command_->parsed(); }
  // The exit status, after a line on standard output or standard error.
  int Run() const;

 private:
  CLI::App* command_;
  std::string dir_;
  RenewRequest request_;
};

}  // namespace tarsel::server

#endif
