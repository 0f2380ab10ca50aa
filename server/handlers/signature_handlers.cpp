// Opcodes 14 to 17: signatures over data and over files' bytes.
#include <optional>

#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/signature.h"
#include "handlers/handlers.h"
#include "handlers/reply.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply Sign(const Request& request, SessionState& session, const ServerContext& context) {
  const std::optional<SignMethod> method = ValueNamed(kSignMethods, session.signMethod);
  if (!method) return Failure(kRcUnknownSignMethod);
  TextResult signature = SignBytes(context.fixed->signing.key.get(), *method, request.params[0]);
  if (!signature.ok()) return ReplyOf(std::move(signature));
  return Answer(Base64Encode(signature.value));
}

// Parameters: the bytes, the signer's certificate, the base64 signature. The
// method is the one the certificate's key makes signatures with.
Reply Verify(const Request& request, SessionState&, const ServerContext&) {
  X509Ptr cert = ParseCertificateText(request.params[1]);
  if (!cert) return Failure(kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM"));
  std::string signature;
  if (!Base64Decode(request.params[2], &signature)) {
    return Failure(kRcSignatureMalformed, "not base64");
  }
  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  if (publicKey == nullptr)
    return Failure(kRcCertMalformed, OpenSslErrorText("no readable public key"));
  const SignMethod method = DefaultSignMethod(KeyTypeOf(publicKey));
  if (!KeyFitsSignMethod(publicKey, method)) {
    const char* name = EVP_PKEY_get0_type_name(publicKey);
    return Failure(kRcSignMethodNotForKey, std::string("no sign method for a ") +
                                               (name != nullptr ? name : "such") + " key");
  }
  return ReplyOf(VerifyBytes(publicKey, method, request.params[0], signature));
}

}  // namespace tarsel::server
