// Opcodes 14 to 17: signatures over data and over files' bytes.
#include <optional>

#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/signature.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply Sign(const Request& request, SessionState& session, const ServerContext& context) {
  const std::optional<SignMethod> method = ValueNamed(kSignMethods, session.signMethod);
  if (!method) return Fail{kRcUnknownSignMethod};
  TextResult signature = SignBytes(context.fixed->signing.key.get(), *method, request.params[0]);
  if (!signature.ok()) return signature;
  return Ok(Base64Encode(signature.value));
}

// Parameters: the bytes, the signer's certificate, the base64 signature. The
// method is the one the certificate's key makes signatures with.
Reply Verify(const Request& request, SessionState&, const ServerContext&) {
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[1]);
  if (!cert.ok()) return PassOn(std::move(cert));
  std::string signature;
  if (!Base64Decode(request.params[2], &signature)) {
    return Fail{kRcSignatureMalformed, "not base64"};
  }
  CryptoResult<EVP_PKEY*> key = PublicKeyOf(cert.value.get());
  if (!key.ok()) return PassOn(std::move(key));
  EVP_PKEY* publicKey = key.value;
  const SignMethod method = DefaultSignMethod(KeyTypeOf(publicKey));
  if (!KeyFitsSignMethod(publicKey, method)) {
    const char* name = EVP_PKEY_get0_type_name(publicKey);
    return Fail{kRcSignMethodNotForKey,
                std::string("no sign method for a ") + (name != nullptr ? name : "such") + " key"};
  }
  return VerifyBytes(publicKey, method, request.params[0], signature);
}

}  // namespace tarsel::server
