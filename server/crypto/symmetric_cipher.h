// Symmetric encryption by the connection's encrypt method. The sealed form
// is IV, then ciphertext, then (GCM only) the 16-byte tag.
#ifndef TARSEL_SERVER_CRYPTO_SYMMETRIC_CIPHER_H
#define TARSEL_SERVER_CRYPTO_SYMMETRIC_CIPHER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tarsel::server {

enum class CipherMethod { kSm4Cbc, kAes128Cbc, kAes256Cbc, kAes256Gcm };

bool ParseCipherMethod(std::string_view text, CipherMethod* method);
const char* CipherMethodName(CipherMethod method);
std::size_t CipherKeySize(CipherMethod method);

// The key must be exactly the method's key size. A fresh random IV each time.
int SymmetricEncrypt(CipherMethod method, std::string_view key, std::string_view plaintext,
                     std::string* sealed, std::string* reason);
// CBC fails on bad padding only, so it cannot notice every change; GCM fails
// on any change and on a wrong key.
int SymmetricDecrypt(CipherMethod method, std::string_view key, std::string_view sealed,
                     std::string* plaintext, std::string* reason);

}  // namespace tarsel::server

#endif
