// The audit log as `serve` opens it: from the settings, with checkpoints
// signed by the key the handlers sign with, in a file or in a token.
#ifndef TARSEL_SERVER_AUDIT_SERVER_AUDIT_LOG_H
#define TARSEL_SERVER_AUDIT_SERVER_AUDIT_LOG_H

#include <memory>

#include "audit/audit_log.h"
#include "handlers/handler.h"
#include "settings.h"

namespace tarsel::server {

CryptoResult<std::unique_ptr<AuditLog>> OpenServerAuditLog(
    const Settings& settings, std::shared_ptr<const FixedContext> fixed);

}  // namespace tarsel::server

#endif
