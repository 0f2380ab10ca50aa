// Where a key lives in a PKCS#11 token, as an RFC 7512 URI: the path names
// the token and the object, the query the module and the PIN file, so one
// line says all that serve needs to reach the key.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_URI_H
#define TARSEL_SERVER_CRYPTO_PKCS11_URI_H

#include <string>
#include <string_view>

#include "crypto/result.h"

namespace tarsel::server {

struct Pkcs11KeyLocation {
  std::string token;       // the token's label (token=)
  std::string object;      // the key's label (object=)
  std::string id;          // the key's CKA_ID bytes (id=)
  std::string modulePath;  // module-path=
  std::string pinFile;     // pin-source=file:...
};

// pkcs11:token=...;object=...;id=...;type=private?module-path=...&pin-source=file:...
std::string FormatPkcs11Uri(const Pkcs11KeyLocation& location);
// The path alone, naming the key but not its module or PIN file: what a
// refusal shows of the key.
std::string KeyPathUri(const Pkcs11KeyLocation& location);
// Needs token, id, module-path and pin-source; a type other than private is refused.
CryptoResult<Pkcs11KeyLocation> ParsePkcs11Uri(std::string_view text);

}  // namespace tarsel::server

#endif
