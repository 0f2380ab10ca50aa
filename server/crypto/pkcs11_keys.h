// The server's keys in a PKCS#11 token: made there by init, found and
// loaded by serve, which names the cause when it cannot.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_KEYS_H
#define TARSEL_SERVER_CRYPTO_PKCS11_KEYS_H

#include <string>
#include <vector>

#include "crypto/keys.h"
#include "crypto/pkcs11_session.h"
#include "crypto/pkcs11_uri.h"
#include "crypto/result.h"

namespace tarsel::server {

// What init is told: the module, the token's label and the PIN's file.
struct TokenSetup {
  std::string modulePath;
  std::string tokenLabel;
  std::string pinFile;
};

// The PIN is the file's first line, read by the application token's rule;
// only a regular file is read, so a FIFO there never holds up a start.
TextResult ReadPinFile(const std::string& path);

struct TokenKeyRequest {
  const char* label;  // the object's label, e.g. tarsel-sign
  TokenKeyUse use;
};

// One key pair for each request, with a random id so that a second data
// directory on the same token never takes the first one's keys.
CryptoResult<std::vector<Pkcs11KeyLocation>> MakeTokenKeys(
    const TokenSetup& setup, KeyType type, const std::vector<TokenKeyRequest>& requests);

struct TokenKeys {
  // In the order of the locations; each holds its token (Pkcs11Token),
  // which serves it until the last key goes.
  std::vector<EvpPkeyPtr> keys;
};

// Loads the module once, logs in to each token named and finds each key,
// naming the cause of a refusal. Every location must name the same module
// and PIN file.
CryptoResult<TokenKeys> LoadTokenKeys(const std::vector<Pkcs11KeyLocation>& locations);

}  // namespace tarsel::server

#endif
