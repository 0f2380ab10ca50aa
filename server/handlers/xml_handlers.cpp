// Opcodes 27 to 29: enveloped XML signatures with the signing key.
#include "crypto/xml_signature.h"
#include "handlers/pkcs_handlers.h"
#include "pkcs_codes_pending.h"

namespace tarsel::server {
namespace {

Reply SignDataXml(const Request& request, SessionState&, const ServerContext& context) {
  std::string text;
  const int code = SignXml(request.params[0], context.signing.key.get(),
                           context.signing.certificate.get(), &text);
  return CoreReply(code, std::move(text));
}

Reply VerifySignedDataXml(const Request& request, SessionState&, const ServerContext& context) {
  std::string reason;
  const int code = VerifyXml(request.params[0], context.trustStore.get(), &reason);
  return CoreReply(code, std::move(reason));
}

// The library sends this operation's information type in 2 bytes.
Reply GetXmlSignatureInfoHandler(const Request& request, SessionState&, const ServerContext&) {
  int infoType = 0;
  if (!ReadInfoType(request.params[1], 2, &infoType)) {
    return CoreReply(kRcXmlUnknownInfoType, "the information type must be 2 bytes");
  }
  std::string text;
  const int code = GetXmlSignatureInfo(request.params[0], infoType, &text);
  return CoreReply(code, std::move(text));
}

}  // namespace

void RegisterXmlSignatureHandlers(HandlerRegistry& registry) {
  registry.Add({27, 1, SignDataXml});
  registry.Add({28, 1, VerifySignedDataXml});
  registry.Add({29, 2, GetXmlSignatureInfoHandler});
}

}  // namespace tarsel::server
