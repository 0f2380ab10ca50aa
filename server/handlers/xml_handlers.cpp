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

// The library sends this operation's information type in 2 bytes.
Reply GetXmlSignatureInfoHandler(const Request& request, SessionState&, const ServerContext&) {
  if (request.params[1].size() != 2) {
    return Failure(kRcInfoUnknownType, "the information type must be 2 bytes");
  }
  const auto infoType = static_cast<std::int16_t>(LoadLittleEndian(request.params[1].data(), 2));
  std::string text;
  const int code = GetXmlSignatureInfo(request.params[0], infoType, &text);
  return CoreReply(code, std::move(text));
}

}  // namespace

void RegisterXmlSignatureHandlers(HandlerRegistry& registry) {
  registry.Add({OP_SignDataXML, 1, SignDataXml});
  registry.Add({OP_VerifySignedDataXML, 1, VerifySignedDataXml});
  registry.Add({OP_GetXMLSignatureInfo, 2, GetXmlSignatureInfoHandler});
}

}  // namespace tarsel::server
