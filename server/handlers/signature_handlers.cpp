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

namespace {

// What a signature is checked with: the signer's key, the method it makes
// signatures with, and the signature's bytes.
struct SignerAndSignature {
  X509Ptr certificate;
  EVP_PKEY* key = nullptr;
  SignMethod method = SignMethod::kSha256WithRsa;
  std::string signature;
};

// Parameters: the bytes, the signer's certificate, the base64 signature. The
// method is the one the certificate's key makes signatures with.
CryptoResult<SignerAndSignature> ReadSignerAndSignature(const Request& request) {
  SignerAndSignature read;
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[1]);
  if (!cert.ok()) return PassOn(std::move(cert));
  read.certificate = std::move(cert.value);
  if (!Base64Decode(request.params[2], &read.signature)) {
    return Fail{kRcSignatureMalformed, "not base64"};
  }
  CryptoResult<EVP_PKEY*> key = PublicKeyOf(read.certificate.get());
  if (!key.ok()) return PassOn(std::move(key));
  read.key = key.value;
  read.method = DefaultSignMethod(KeyTypeOf(read.key));
  if (!KeyFitsSignMethod(read.key, read.method)) {
    const char* name = EVP_PKEY_get0_type_name(read.key);
    return Fail{kRcSignMethodNotForKey,
                std::string("no sign method for a ") + (name != nullptr ? name : "such") + " key"};
  }
  return Ok(std::move(read));
}

}  // namespace

Reply Verify(const Request& request, SessionState&, const ServerContext&) {
  CryptoResult<SignerAndSignature> read = ReadSignerAndSignature(request);
  if (!read.ok()) return PassOn(std::move(read));
  return VerifyBytes(read.value.key, read.value.method, request.params[0], read.value.signature);
}

}  // namespace tarsel::server
