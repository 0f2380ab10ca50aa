// Opcodes 27 to 29: enveloped XML signatures with the signing key.
#include "crypto/xml_signature.h"
#include "handlers/handlers.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {
namespace {

// libxml2's time grows faster than a document's size, so a large one is
// refused before it is parsed.
bool OverSizeLimit(std::string_view document, const ServerContext& context, Reply* refusal) {
  // A document of exactly maxXmlBytes passes and leaves `refusal` untouched: with a limit of
  // 4194304 bytes, 4194304 is accepted and 4194305 refused.
  if (document.size() <= context.fixed->maxXmlBytes) return false;
  *refusal =
      Failure(kRcXmlMalformed, "the document is " + std::to_string(document.size()) +
                                   " bytes, above the server's limit of " +
                                   std::to_string(context.fixed->maxXmlBytes) + " (--max-xml)");
  // True means that `refusal` is filled in and the caller must return it without going on to the
  // XML code.
  return true;
}

}  // namespace

Reply SignDataXml(const Request& request, SessionState&, const ServerContext& context) {
  if (Reply refusal; OverSizeLimit(request.params[0], context, &refusal)) return refusal;
  return ReplyOf(SignXml(request.params[0], context.fixed->signing.key.get(),
                         context.fixed->signing.certificate.get()));
}

// Trust comes from the context given with this request, which a reload can replace, while the size
// limit sits in its fixed part, which a reload carries over.
Reply VerifySignedDataXml(const Request& request, SessionState&, const ServerContext& context) {
  if (Reply refusal; OverSizeLimit(request.params[0], context, &refusal)) return refusal;
  return ReplyOf(VerifyXml(request.params[0], TrustOf(context)));
}

// Reading a signature's details hands over the whole document too, so the same limit comes first.
Reply GetXmlSignatureInfoHandler(const Request& request, SessionState&,
                                 const ServerContext& context) {
  if (Reply refusal; OverSizeLimit(request.params[0], context, &refusal)) return refusal;
  return ReplyOf(GetXmlSignatureInfo(request.params[0], request.integers[1]));
}

}  // namespace tarsel::server
