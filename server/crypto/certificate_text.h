// Certificates as they travel: base64 of DER, with PEM accepted on input.
#ifndef TARSEL_SERVER_CRYPTO_CERTIFICATE_TEXT_H
#define TARSEL_SERVER_CRYPTO_CERTIFICATE_TEXT_H

#include <string>
#include <string_view>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// A PEM certificate or base64 of exactly one DER certificate;
// kRcCertMalformed for any other text.
CryptoResult<X509Ptr> ParseCertificateText(std::string_view text);
// Base64 of the certificate's DER; kRcInternal when it cannot be encoded.
TextResult CertificateText(X509* cert);
// The certificate's public key, owned by it; kRcCertMalformed when it has
// none that can be read.
CryptoResult<EVP_PKEY*> PublicKeyOf(X509* cert);

// 1 version ... 46 subject alternative names; kRcInfoUnknownType or
// kRcInfoAbsent otherwise.
TextResult CertificateInfo(X509* cert, int infoType);
// The extension or subject attribute with the dotted object identifier;
// kRcBadOid, kRcInfoAbsent, kRcInternal.
TextResult CertificateInfoByOid(X509* cert, std::string_view oid);

}  // namespace tarsel::server

#endif
