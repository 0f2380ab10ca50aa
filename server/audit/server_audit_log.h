// The audit log as `serve` opens it: from the settings, with checkpoints
// signed by the key the handlers sign with, in a file or in a token.
#ifndef TARSEL_SERVER_AUDIT_SERVER_AUDIT_LOG_H
#define TARSEL_SERVER_AUDIT_SERVER_AUDIT_LOG_H

#include <functional>
#include <memory>

#include "audit/audit_log.h"
#include "handlers/handler.h"
#include "settings.h"

namespace tarsel::server {

// `served` gives the set in force, read at each checkpoint, so that after a
// renew and a reload the new pair signs them.
using ServedSet = std::function<std::shared_ptr<const ServerContext>()>;

CryptoResult<std::unique_ptr<AuditLog>> OpenServerAuditLog(const Settings& settings,
                                                           ServedSet served);

}  // namespace tarsel::server

#endif
