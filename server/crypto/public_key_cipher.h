// Encryption to a certificate's public key and decryption with the server's
// encryption key: RSA-OAEP with SHA-256, or SM2 encryption.
#ifndef TARSEL_SERVER_CRYPTO_PUBLIC_KEY_CIPHER_H
#define TARSEL_SERVER_CRYPTO_PUBLIC_KEY_CIPHER_H

#include <string>
#include <string_view>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// A plain EC key cannot encrypt: kRcKeyCannotEncrypt; kRcPubKeyEncryptFailed.
TextResult PublicKeyEncrypt(EVP_PKEY* publicKey, std::string_view plaintext);
// kRcKeyCannotEncrypt, kRcPriKeyDecryptFailed.
TextResult PrivateKeyDecrypt(EVP_PKEY* key, std::string_view ciphertext);

}  // namespace tarsel::server

#endif
