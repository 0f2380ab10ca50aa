// Opcodes 24 to 26: PKCS#7 signed data with the signing key.
#include "crypto/cms_signed_data.h"
#include "handlers/handlers.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply SignDataByP7(const Request& request, SessionState&, const ServerContext& context) {
  // Key and certificate come from one FixedContext, so a reload cannot pair a new key with the old
  // certificate.
  return SignPkcs7(request.params[0], context.fixed->signing.key.get(),
                   context.fixed->signing.certificate.get());
}

Reply VerifySignedDataByP7(const Request& request, SessionState&, const ServerContext& context) {
  return VerifyPkcs7(request.params[0], TrustOf(context));
}

Reply GetP7SignDataInfo(const Request& request, SessionState&, const ServerContext&) {
  // The information type is the second parameter, hence index 1; this one needs neither the
  // server's keys nor its trust store.
  return GetPkcs7Info(request.params[0], request.integers[1]);
}

}  // namespace tarsel::server
