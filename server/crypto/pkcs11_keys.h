// The server's keys in a PKCS#11 token: made there by init, found and
// loaded by serve, which names the cause when it cannot.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_KEYS_H
#define TARSEL_SERVER_CRYPTO_PKCS11_KEYS_H

#include <string>
#include <vector>

#include "crypto/keys.h"
#include "crypto/pkcs11_session.h"
#include "crypto/pkcs11_uri.h"

namespace tarsel::server {

// What init is told: the module, the token's label and the PIN's file.
struct TokenSetup {
  std::string modulePath;
  std::string tokenLabel;
  std::string pinFile;
};

// The PIN is the file's first line, read by the application token's rule.
bool ReadPinFile(const std::string& path, std::string* pin, std::string* reason);

struct TokenKeyRequest {
  const char* label;  // the object's label, e.g. tarsel-sign
  TokenKeyUse use;
};

// One key pair for each request, with a random id so that a second data
// directory on the same token never takes the first one's keys.
bool MakeTokenKeys(const TokenSetup& setup, KeyType type,
                   const std::vector<TokenKeyRequest>& requests,
                   std::vector<Pkcs11KeyLocation>* locations, std::string* reason);

struct TokenKeys {
  // In the order of the locations; each holds its token (Pkcs11Token),
  // which serves it until the last key goes.
  std::vector<EvpPkeyPtr> keys;
};

// Loads the module once, logs in to each token named and finds each key,
// naming the cause of a refusal. Every location must name the same module
// and PIN file.
bool LoadTokenKeys(const std::vector<Pkcs11KeyLocation>& locations, TokenKeys* loaded,
                   std::string* reason);

}  // namespace tarsel::server

#endif
