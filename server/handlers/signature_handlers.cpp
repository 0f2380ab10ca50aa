// Opcodes 14 to 17: signatures over data and over files' bytes.
#include <optional>

#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/signature.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

namespace {

// Data signed whole, or a file signed as its bytes come; the method is the
// connection's when the header came, as no other request can come between.
class BytesSigner final : public ParamSink {
 public:
  BytesSigner(std::optional<SignMethod> method, const ServerContext& context) {
    if (method) signer_.emplace(context.fixed->signing.key.get(), *method);
  }
  void Take(std::string_view piece) override {
    if (signer_) signer_->Add(piece);
  }
  Reply Finish(const Request&, SessionState&, const ServerContext&) override {
    if (!signer_) return Fail{kRcUnknownSignMethod};
    TextResult signature = signer_->Finish();
    if (!signature.ok()) return signature;
    return Ok(Base64Encode(signature.value));
  }

 private:
  std::optional<PieceSigner> signer_;
};

}  // namespace

std::unique_ptr<ParamSink> SignSink(const SessionState& session, const ServerContext& context) {
  return std::make_unique<BytesSigner>(ValueNamed(kSignMethods, session.signMethod), context);
}

Reply Sign(const Request& request, SessionState& session, const ServerContext& context) {
  BytesSigner signer(ValueNamed(kSignMethods, session.signMethod), context);
  signer.Take(request.params[0]);
  return signer.Finish(request, session, context);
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
