// Private keys in a PKCS#11 token through OpenSSL's pkcs11 engine (Debian's
// libengine-pkcs11-openssl; OpenSSL 3.0 has no packaged pkcs11 provider):
// EVP_PKEYs whose private operations run in the token.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_ENGINE_H
#define TARSEL_SERVER_CRYPTO_PKCS11_ENGINE_H

#include <openssl/types.h>

#include <memory>
#include <string>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {

// Unloads the engine, and with it the module, when the last key user lets go.
using EnginePtr = std::shared_ptr<ENGINE>;

EnginePtr LoadPkcs11Engine(const std::string& modulePath, const std::string& pin,
                           std::string* reason);
// `uri` is an RFC 7512 path without a query.
EvpPkeyPtr LoadEngineKey(ENGINE* engine, const std::string& uri, std::string* reason);

}  // namespace tarsel::server

#endif
