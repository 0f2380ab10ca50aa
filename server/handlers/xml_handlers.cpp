// Opcodes 27 to 29: enveloped XML signatures with the signing key.
#include "crypto/xml_signature.h"
#include "handlers/handlers.h"
#include "handlers/pkcs_handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {
namespace {

// libxml2's time grows faster than a document's size, so a large one is
// refused before it is parsed.
Status CheckSizeLimit(std::string_view document, const ServerContext& context) {
  // The limit itself is allowed: with maxXmlBytes at 1000, a document of 1000 bytes passes and one
  // of 1001 is refused.
  if (document.size() <= context.fixed->maxXmlBytes) return Ok();
  return Fail{kRcXmlMalformed, "the document is " + std::to_string(document.size()) +
                                   " bytes, above the server's limit of " +
                                   std::to_string(context.fixed->maxXmlBytes) + " (--max-xml)"};
}

}  // namespace

Reply SignDataXml(const Request& request, SessionState&, const ServerContext& context) {
  // This has to come before SignXml, which is handed the whole document; a refusal goes back with
  // its code and reason unchanged.
  if (Status within = CheckSizeLimit(request.params[0], context); !within.ok()) {
    return PassOn(std::move(within));
  }
  // The key and certificate are lent as raw pointers and stay owned by the context.
  return SignXml(request.params[0], context.fixed->signing.key.get(),
                 context.fixed->signing.certificate.get());
}

Reply VerifySignedDataXml(const Request& request, SessionState&, const ServerContext& context) {
  if (Status within = CheckSizeLimit(request.params[0], context); !within.ok()) {
    return PassOn(std::move(within));
  }
  // The signing key plays no part here: the signer is judged against the trust built from the
  // context.
  return VerifyXml(request.params[0], TrustOf(context));
}

Reply GetXmlSignatureInfoHandler(const Request& request, SessionState&,
                                 const ServerContext& context) {
  if (Status within = CheckSizeLimit(request.params[0], context); !within.ok()) {
    return PassOn(std::move(within));
  }
  // The document is read from params[0] but the second argument from integers[1], so both must be
  // filled before this runs.
  return GetXmlSignatureInfo(request.params[0], request.integers[1]);
}

}  // namespace tarsel::server
