// `tarsel-server audit verify PATH... --cert CERT`: checks audit files and
// names the first line that was changed, removed, reordered or cut short.
#ifndef TARSEL_SERVER_AUDIT_COMMAND_H
#define TARSEL_SERVER_AUDIT_COMMAND_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "subcommand.h"

namespace tarsel::server {

class AuditCommand : public Subcommand {
 public:
  // Adds the subcommand to `app`.
  explicit AuditCommand(CLI::App& app);

  // 0 when every line holds, 1 when one does not, 2 when a file or the
  // certificate cannot be read.
  int Run() const override;

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> certificates_;
};

}  // namespace tarsel::server

#endif
