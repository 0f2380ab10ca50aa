// Opcodes 22 and 23: encryption to a certificate, decryption with the
// server's encryption key.
#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/public_key_cipher.h"
#include "handlers/handlers.h"
#include "handlers/reply.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply PubKeyEncrypt(const Request& request, SessionState&, const ServerContext&) {
  X509Ptr cert = ParseCertificateText(request.params[0]);
  if (!cert) return Failure(kRcCertMalformed, OpenSslErrorText("not base64 DER or PEM"));
  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  if (publicKey == nullptr)
    return Failure(kRcCertMalformed, OpenSslErrorText("no readable public key"));
  std::string ciphertext;
  std::string reason;
  const int code = PublicKeyEncrypt(publicKey, request.params[1], &ciphertext, &reason);
  if (code != kRcOk) return Failure(code, reason);
  return Answer(Base64Encode(ciphertext));
}

Reply PriKeyDecrypt(const Request& request, SessionState&, const ServerContext& context) {
  std::string ciphertext;
  if (!Base64Decode(request.params[0], &ciphertext)) {
    return Failure(kRcCiphertextMalformed, "not base64");
  }
  std::string plaintext;
  std::string reason;
  const int code = PrivateKeyDecrypt(context.encryption.key.get(), ciphertext, &plaintext, &reason);
  if (code != kRcOk) return Failure(code, reason);
  return Answer(std::move(plaintext));
}

}  // namespace tarsel::server
