// Symmetric encryption by the connection's encrypt method. The sealed form
// is IV, then ciphertext, then (GCM only) the 16-byte tag.
#ifndef TARSEL_SERVER_CRYPTO_SYMMETRIC_CIPHER_H
#define TARSEL_SERVER_CRYPTO_SYMMETRIC_CIPHER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/result.h"

namespace tarsel::server {

enum class CipherMethod { kSm4Cbc, kAes128Cbc, kAes256Cbc, kAes256Gcm };

struct CipherMethodRow {
  CipherMethod value;
  // As the encrypt method is set by.
  const char* name;
  // As OpenSSL fetches the cipher by.
  const char* cipherName;
  std::size_t keySize;
};
inline constexpr CipherMethodRow kCipherMethods[] = {
    {CipherMethod::kSm4Cbc, "SM4-CBC", "SM4-CBC", 16},
    {CipherMethod::kAes128Cbc, "AES-128-CBC", "AES-128-CBC", 16},
    {CipherMethod::kAes256Cbc, "AES-256-CBC", "AES-256-CBC", 32},
    {CipherMethod::kAes256Gcm, "AES-256-GCM", "AES-256-GCM", 32},
};
std::size_t CipherKeySize(CipherMethod method);

// The sealed form's length for `plaintext` bytes.
std::size_t SealedSize(CipherMethod method, std::size_t plaintext);
// How far past the input's start the output may begin when the two share
// memory: a large file is sealed or opened over its own bytes, its answer a
// response header and an IV from the start of its request frame.
constexpr std::size_t kOutputAhead = 64;

// The key must be exactly the method's key size. A fresh random IV each time.
// kRcBadSymmetricKey, kRcEncryptFailed.
TextResult SymmetricEncrypt(CipherMethod method, std::string_view key, std::string_view plaintext);
// The same into `out`, which has room for SealedSize bytes: their count.
CryptoResult<std::size_t> SealInto(CipherMethod method, std::string_view key,
                                   std::string_view plaintext, char* out);
// CBC fails on bad padding only, so it cannot notice every change; GCM fails
// on any change and on a wrong key.
// kRcBadSymmetricKey, kRcCiphertextMalformed, kRcDecryptFailed.
TextResult SymmetricDecrypt(CipherMethod method, std::string_view key, std::string_view sealed);
// The same into `out`, which has room for `sealed.size()` bytes: their count.
CryptoResult<std::size_t> OpenInto(CipherMethod method, std::string_view key,
                                   std::string_view sealed, char* out);

}  // namespace tarsel::server

#endif
