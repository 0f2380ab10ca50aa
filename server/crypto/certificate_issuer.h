// Issues the data directory's certificates: a self-signed root and the
// server's signing, encryption, time-stamping and TLS certificates under it.
#ifndef TARSEL_SERVER_CRYPTO_CERTIFICATE_ISSUER_H
#define TARSEL_SERVER_CRYPTO_CERTIFICATE_ISSUER_H

#include <string>
#include <vector>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// What init gives every certificate, and renew unless told otherwise.
inline constexpr long kDefaultValidDays = 3650;

enum class CertificatePurpose { kRootCa, kSigning, kEncryption, kTimeStamping, kTlsServer };

struct IssueRequest {
  EVP_PKEY* subjectKey = nullptr;
  std::string commonName;
  CertificatePurpose purpose = CertificatePurpose::kSigning;
  // Null issuer: self-signed with subjectKey.
  X509* issuerCert = nullptr;
  EVP_PKEY* issuerKey = nullptr;
  long validDays = kDefaultValidDays;
  // For kTlsServer: names or IP addresses the certificate is for, beside
  // localhost, 127.0.0.1 and ::1.
  std::vector<std::string> hostNames;
};

// Whether `name` can stand as one TLS name: a text with a comma or a space
// would add entries of its own.
bool IsTlsName(const std::string& name);

CryptoResult<X509Ptr> IssueCertificate(const IssueRequest& request);

}  // namespace tarsel::server

#endif
