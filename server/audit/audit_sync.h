// When a request's audit line must be on disk: before its answer, or behind it.
#ifndef TARSEL_SERVER_AUDIT_AUDIT_SYNC_H
#define TARSEL_SERVER_AUDIT_AUDIT_SYNC_H

#include "names.h"

namespace tarsel::server {

// Durable: a request is answered once its line is on disk. Background: the
// line is written behind the answer, and synced only at checkpoints.
enum class AuditSync { kDurable, kBackground };
inline constexpr Named<AuditSync> kAuditSyncs[] = {{AuditSync::kDurable, "durable"},
                                                   {AuditSync::kBackground, "background"}};

}  // namespace tarsel::server

#endif
