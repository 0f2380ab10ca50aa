// Certificates as they travel: base64 of DER, with PEM accepted on input.
#ifndef TARSEL_SERVER_CRYPTO_CERTIFICATE_TEXT_H
#define TARSEL_SERVER_CRYPTO_CERTIFICATE_TEXT_H

#include <string>
#include <string_view>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// Null when the text is neither a PEM certificate nor base64 of exactly one
// DER certificate.
X509Ptr ParseCertificateText(std::string_view text);

// 1 version ... 46 subject alternative names; kRcInfoUnknownType or
// kRcInfoAbsent otherwise.
TextResult CertificateInfo(X509* cert, int infoType);
// The extension or subject attribute with the dotted object identifier;
// kRcBadOid, kRcInfoAbsent, kRcInternal.
TextResult CertificateInfoByOid(X509* cert, std::string_view oid);

}  // namespace tarsel::server

#endif
