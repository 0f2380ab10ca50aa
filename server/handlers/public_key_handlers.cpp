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
  // This pointer belongs to the certificate: it is not freed here, and cert must outlive its last
  // use.
  EVP_PKEY* publicKey = X509_get0_pubkey(cert.get());
  if (publicKey == nullptr)
    return Failure(kRcCertMalformed, OpenSslErrorText("no readable public key"));
  TextResult ciphertext = PublicKeyEncrypt(publicKey, request.params[1]);
  // A failed encryption goes back with its own code and reason; only a successful result is base64
  // encoded.
  if (!ciphertext.ok()) return ReplyOf(std::move(ciphertext));
  return Answer(Base64Encode(ciphertext.value));
}

Reply PriKeyDecrypt(const Request& request, SessionState&, const ServerContext& context) {
  std::string ciphertext;
  // The decode gives the key operation raw bytes, undoing the encoding PubKeyEncrypt puts on its
  // answer.
  if (!Base64Decode(request.params[0], &ciphertext)) {
    return Failure(kRcCiphertextMalformed, "not base64");
  }
  // Uses the encryption pair's key, so the caller must have encrypted to that pair's certificate,
  // the one GetServerCertificate gives for selector 2.
  return ReplyOf(PrivateKeyDecrypt(context.fixed->encryption.key.get(), ciphertext));
}

}  // namespace tarsel::server
