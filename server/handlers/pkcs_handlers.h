// What the PKCS#7, XML-signature and time-stamp handlers share.
#ifndef TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H
#define TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H

#include <string>

#include "crypto/signer_chain.h"
#include "handlers/handler.h"
#include "handlers/reply.h"

namespace tarsel::server {

inline SignerTrust TrustOf(const ServerContext& context) {
  return {context.trustStore.get(), context.haveCrls};
}

// What a crypto/ core answered: its text is the answer on success and the
// reason otherwise.
inline Reply CoreReply(int code, std::string text) {
  return code == kRcOk ? Answer(std::move(text)) : Failure(code, std::move(text));
}

}  // namespace tarsel::server

#endif
