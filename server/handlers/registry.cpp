#include "handlers/handler.h"

namespace tarsel::server {

void HandlerRegistry::Add(const HandlerEntry& entry) {
  entries_.push_back(entry);
}

HandlerFunction HandlerRegistry::Find(std::int32_t opcode) const {
  for (const HandlerEntry& entry : entries_) {
    if (entry.opcode == opcode) return entry.handler;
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
