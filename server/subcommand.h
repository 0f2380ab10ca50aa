// What main knows of a subcommand of tarsel-server: made, it adds itself and
// its options to the command line; parsed, it runs and gives the exit status.
#ifndef TARSEL_SERVER_SUBCOMMAND_H
#define TARSEL_SERVER_SUBCOMMAND_H

#include <CLI/CLI.hpp>

namespace tarsel::server {

class Subcommand {
 public:
  Subcommand(const Subcommand&) = delete;
  Subcommand& operator=(const Subcommand&) = delete;
  virtual ~Subcommand() = default;

  bool Parsed() const { return command_->parsed(); }
  // The exit status, after its lines on standard output or standard error.
  virtual int Run() const = 0;

 protected:
  // `command`: the subcommand whose parse means this one runs.
  explicit Subcommand(CLI::App* command) : command_(command) {}
  CLI::App* Command() const { return command_; }

 private:
  CLI::App* const command_;
};

}  // namespace tarsel::server

#endif
