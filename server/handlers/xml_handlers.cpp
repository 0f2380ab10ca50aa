// Opcodes 27 to 29: enveloped XML signatures with the signing key.
#include "crypto/xml_signature.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"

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
  const int code = VerifyXml(request.params[0], TrustOf(context), &reason);
  return CoreReply(code, std::move(reason));
}

Reply GetXmlSignatureInfoHandler(const Request& request, SessionState&, const ServerContext&) {
  std::string text;
  const int code = GetXmlSignatureInfo(request.params[0], request.integers[1], &text);
  return CoreReply(code, std::move(text));
}

}  // namespace

void RegisterXmlSignatureHandlers(HandlerRegistry& registry) {
  registry.Add({OP_SignDataXML, 1, SignDataXml});
  registry.Add({OP_VerifySignedDataXML, 1, VerifySignedDataXml});
  // The library sends this operation's information type in 2 bytes.
  registry.Add({OP_GetXMLSignatureInfo, 2, GetXmlSignatureInfoHandler, {kBytes, kInt16}});
}

}  // namespace tarsel::server
