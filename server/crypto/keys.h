// Key pairs and the PEM files that hold them and their certificates.
#ifndef TARSEL_SERVER_CRYPTO_KEYS_H
#define TARSEL_SERVER_CRYPTO_KEYS_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"
#include "names.h"

namespace tarsel::server {

enum class KeyType { kRsa, kEc, kSm2 };

inline constexpr Named<KeyType> kKeyTypes[] = {
    {KeyType::kRsa, "rsa"}, {KeyType::kEc, "ec"}, {KeyType::kSm2, "sm2"}};
// A function as well, since the token code names key types through it.
inline const char* KeyTypeName(KeyType type) {
  return NameOf(kKeyTypes, type);
}

// RSA 2048, EC P-256 or SM2.
CryptoResult<EvpPkeyPtr> GenerateKey(KeyType type);
// SM2 keys may arrive as EC keys on the SM2 curve; both count as SM2.
KeyType KeyTypeOf(const EVP_PKEY* key);
bool IsSm2Key(const EVP_PKEY* key);
// The digest that goes with a key for certificates and signatures.
const EVP_MD* DigestFor(const EVP_PKEY* key);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file, or a link to one, for reading without ever waiting:
// a FIFO or device there is refused by name, so no start or reload hangs.
CryptoResult<FilePtr> OpenRegularFile(const std::string& path);
// Creates `path` with `mode`, refusing a path that exists, a dangling link
// included: a link planted there must not redirect what the server writes.
CryptoResult<FilePtr> CreateNewFile(const std::string& path, mode_t mode);
// Closes the file; a failure when its bytes did not all land.
Status FinishWriting(FilePtr file, const std::string& path);

// Both writers create their file as CreateNewFile does; a key's file is
// mode 0600 before any key byte is written.
Status WritePrivateKeyPem(const std::string& path, EVP_PKEY* key);
// An encrypted key is opened with `passPhrase`; without one the refusal names
// the file. Never prompts, so a server started by a supervisor cannot hang.
CryptoResult<EvpPkeyPtr> ReadPrivateKeyPem(const std::string& path,
                                           std::string_view passPhrase = {});
Status WriteCertificatePem(const std::string& path, X509* cert);
CryptoResult<X509Ptr> ReadCertificatePem(const std::string& path);

}  // namespace tarsel::server

#endif
