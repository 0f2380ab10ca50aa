// Opcodes 24 to 26: PKCS#7 signed data with the signing key.
#include "crypto/cms_signed_data.h"
#include "handlers/handlers.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply SignDataByP7(const Request& request, SessionState&, const ServerContext& context) {
  std::string text;
  const int code = SignPkcs7(request.params[0], context.signing.key.get(),
                             context.signing.certificate.get(), &text);
  return CoreReply(code, std::move(text));
}

Reply VerifySignedDataByP7(const Request& request, SessionState&, const ServerContext& context) {
  std::string reason;
  const int code = VerifyPkcs7(request.params[0], TrustOf(context), &reason);
  return CoreReply(code, std::move(reason));
}

Reply GetP7SignDataInfo(const Request& request, SessionState&, const ServerContext&) {
  std::string text;
  const int code = GetPkcs7Info(request.params[0], request.integers[1], &text);
  return CoreReply(code, std::move(text));
}

}  // namespace tarsel::server
