#include "handlers/handler.h"

namespace tarsel::server {

void HandlerRegistry::Add(const HandlerEntry& entry) {
  for (HandlerEntry& existing : entries_) {
    if (existing.opcode == entry.opcode) {
      existing = entry;
      return;
    }
  }
  entries_.push_back(entry);
}

const HandlerEntry* HandlerRegistry::Find(std::int32_t opcode) const {
  for (const HandlerEntry& entry : entries_) {
    if (entry.opcode == opcode) return &entry;
  }
  return nullptr;
}

// The open (34) is the router's own: it decides whether a connection may
// reach any handler at all.
void RegisterAllHandlers(HandlerRegistry& registry) {
  RegisterSessionHandlers(registry);
  RegisterCertificateHandlers(registry);
  RegisterSignatureHandlers(registry);
  RegisterEncryptionHandlers(registry);
  RegisterPublicKeyHandlers(registry);
  RegisterPkcsHandlers(registry);
}

}  // namespace tarsel::server
