// The PKCS#11 calls init makes: a session on the token by its label, the
// keys made there, and what the token says of how it guards them.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_SESSION_H
#define TARSEL_SERVER_CRYPTO_PKCS11_SESSION_H

#include <memory>
#include <string>

#include "crypto/keys.h"
#include "crypto/result.h"

namespace tarsel::server {

enum class TokenKeyUse { kSign, kDecrypt };

// How the token guards a private key, as it reports it.
struct TokenKeyProtection {
  bool sensitive = false;
  bool extractable = true;
  bool neverExtractable = false;
};

class Pkcs11Session {
 public:
  // Loads the module, finds the token by its label and logs in as its user,
  // or names which of these failed.
  static CryptoResult<std::unique_ptr<Pkcs11Session>> Open(const std::string& modulePath,
                                                           const std::string& tokenLabel,
                                                           const std::string& pin);
  // Closes the session and unloads the module.
  ~Pkcs11Session();
  Pkcs11Session(const Pkcs11Session&) = delete;
  Pkcs11Session& operator=(const Pkcs11Session&) = delete;

  // RSA 2048 or EC P-256 kept in the token: private, sensitive, never
  // extractable; the public half stays beside it, where serve reads it.
  Status GenerateKeyPair(KeyType type, TokenKeyUse use, const std::string& id,
                         const std::string& label);
  // How the private key of this id is guarded; a failure when the token
  // holds none.
  CryptoResult<TokenKeyProtection> FindPrivateKey(const std::string& id);

 private:
  struct Module;
  explicit Pkcs11Session(std::unique_ptr<Module> module);
  std::unique_ptr<Module> module_;
};

}  // namespace tarsel::server

#endif
