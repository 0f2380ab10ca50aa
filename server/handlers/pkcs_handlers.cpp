/*
 * Passes one registry to three registration functions: PKCS#7, XML signature, then time stamp.
 */
#include "handlers/pkcs_handlers.h"

namespace tarsel::server {

void RegisterPkcsHandlers(HandlerRegistry& registry) {
  RegisterPkcs7Handlers(registry);
  RegisterXmlSignatureHandlers(registry);
  RegisterTimeStampHandlers(registry);
}

}  // namespace tarsel::server
