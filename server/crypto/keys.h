// Key pairs and the PEM files that hold them and their certificates.
#ifndef TARSEL_SERVER_CRYPTO_KEYS_H
#define TARSEL_SERVER_CRYPTO_KEYS_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "crypto/openssl_ptr.h"
#include "names.h"

namespace tarsel::server {

enum class KeyType { kRsa, kEc, kSm2 };

inline constexpr Named<KeyType> kKeyTypes[] = {
    {KeyType::kRsa, "rsa"}, {KeyType::kEc, "ec"}, {KeyType::kSm2, "sm2"}};
inline const char* KeyTypeName(KeyType type) {
  return NameOf(kKeyTypes, type);
}

// RSA 2048, EC P-256 or SM2; null with `reason` set on failure.
EvpPkeyPtr GenerateKey(KeyType type, std::string* reason);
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
FilePtr OpenRegularFile(const std::string& path, std::string* reason);
// Creates `path` with `mode`, refusing a path that exists, a dangling link
// included: a link planted there must not redirect what the server writes.
FilePtr CreateNewFile(const std::string& path, mode_t mode, std::string* reason);
// Closes the file; false with `reason` when its bytes did not all land.
bool FinishWriting(FilePtr file, const std::string& path, std::string* reason);

// Both writers create their file as CreateNewFile does; a key's file is
// mode 0600 before any key byte is written.
bool WritePrivateKeyPem(const std::string& path, EVP_PKEY* key, std::string* reason);
// An encrypted key is opened with `passPhrase`; without one the refusal names
// the file. Never prompts, so a server started by a supervisor cannot hang.
EvpPkeyPtr ReadPrivateKeyPem(const std::string& path, std::string* reason,
                             std::string_view passPhrase = {});
bool WriteCertificatePem(const std::string& path, X509* cert, std::string* reason);
X509Ptr ReadCertificatePem(const std::string& path, std::string* reason);

}  // namespace tarsel::server

#endif
