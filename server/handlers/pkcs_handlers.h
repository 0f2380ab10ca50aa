// What the PKCS#7, XML-signature and time-stamp handlers share.
#ifndef TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H
#define TARSEL_SERVER_HANDLERS_PKCS_HANDLERS_H

#include "crypto/signer_chain.h"
#include "handlers/handler.h"

namespace tarsel::server {

inline SignerTrust TrustOf(const ServerContext& context) {
  return {context.trustStore.get(), context.haveCrls};
}

}  // namespace tarsel::server

#endif
