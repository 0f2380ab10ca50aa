// What serve reads before it binds, step by step, shared with check so
// that a dry run meets every refusal a start would, with the same exit
// status (exit_codes.h).
#ifndef TARSEL_SERVER_START_STEPS_H
#define TARSEL_SERVER_START_STEPS_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "handlers/handler.h"
#include "net/tls_context.h"
#include "settings.h"

namespace tarsel::server {

// A step that failed: its name as check prints it, the exit status for its
// kind, and the reason.
struct StepFailure {
  const char* step;
  int exitStatus;
  std::string reason;
};

// Told of each step that passed: its name and what it found.
using StepPassed = std::function<void(const char* step, const std::string& found)>;

// The data directory's config file under the flags (`given` names those
// set), and a listener to serve on.
std::optional<StepFailure> ReadConfig(const std::map<std::string, bool>& given, Settings* settings,
                                      const StepPassed& passed);

struct Loaded {
  std::string keyPassPhrase;
  std::shared_ptr<const ServerContext> context;
  // Null without a TLS listener.
  std::shared_ptr<TlsContext> tls;
};

// The key pass file, the data directory's keys and certificates, the token
// that holds any of its keys (logged in to), the trust store and CRLs, and
// the TLS pair when a TLS listener is asked for.
std::optional<StepFailure> LoadForServe(const Settings& settings, const StepPassed& passed,
                                        Loaded* loaded);

}  // namespace tarsel::server

#endif
