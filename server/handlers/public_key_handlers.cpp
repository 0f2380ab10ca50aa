// Opcodes 22 and 23: encryption to a certificate, decryption with the
// server's encryption key.
#include "crypto/certificate_text.h"
#include "crypto/pkcs_text.h"
#include "crypto/public_key_cipher.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply PubKeyEncrypt(const Request& request, SessionState&, const ServerContext&) {
  CryptoResult<X509Ptr> cert = ParseCertificateText(request.params[0]);
  if (!cert.ok()) return PassOn(std::move(cert));
  // A bare pointer that nothing here frees, so `cert` has to stay in scope until PublicKeyEncrypt
  // has returned.
  CryptoResult<EVP_PKEY*> publicKey = PublicKeyOf(cert.value.get());
  if (!publicKey.ok()) return PassOn(std::move(publicKey));
  TextResult ciphertext = PublicKeyEncrypt(publicKey.value, request.params[1]);
  if (!ciphertext.ok()) return ciphertext;
  return Ok(Base64Encode(ciphertext.value));
}

Reply PriKeyDecrypt(const Request& request, SessionState&, const ServerContext& context) {
  std::string ciphertext;
  // Undoes the base64 that PubKeyEncrypt puts on its answer; text that does not decode is refused
  // before the private key is used.
  if (!Base64Decode(request.params[0], &ciphertext)) {
    return Fail{kRcCiphertextMalformed, "not base64"};
  }
  // Fits what was encrypted to the certificate GetServerCertificate gives for selector 2.
  return PrivateKeyDecrypt(context.fixed->encryption.key.get(), ciphertext);
}

}  // namespace tarsel::server
