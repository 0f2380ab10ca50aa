// tarsel-server renew: a serving certificate issued anew, for a running
// server to take at its next reload.
#ifndef TARSEL_SERVER_RENEW_COMMAND_H
#define TARSEL_SERVER_RENEW_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>

#include "data_directory.h"
#include "subcommand.h"

namespace tarsel::server {

class RenewCommand : public Subcommand {
 public:
  // Adds the subcommand and its options to `app`.
  explicit RenewCommand(CLI::App& app);

  int Run() const override;

 private:
  std::string dir_;
  RenewRequest request_;
};

}  // namespace tarsel::server

#endif
