// The server's keys in a token as OpenSSL keys: the public half read from
// the token, the private operations run in it through a Pkcs11Token, which
// each key holds, so that a key keeps working after its token came back.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_TOKEN_KEY_H
#define TARSEL_SERVER_CRYPTO_PKCS11_TOKEN_KEY_H

#include <cstddef>
#include <memory>
#include <string>

#include "crypto/openssl_ptr.h"
#include "crypto/pkcs11_token.h"
#include "crypto/result.h"

namespace tarsel::server {

// An RSA or EC key for the token's key `key` (from AddKey); a failure when
// the token holds another type or its public half is unread.
CryptoResult<EvpPkeyPtr> MakeTokenKey(std::shared_ptr<Pkcs11Token> token, std::size_t key);

}  // namespace tarsel::server

#endif
