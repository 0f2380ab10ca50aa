// The distinguishing identifier that SM2 signatures are made and checked
// with, on raw data, certificates and CRLs alike.
#ifndef TARSEL_SERVER_CRYPTO_SM2_IDENTIFIER_H
#define TARSEL_SERVER_CRYPTO_SM2_IDENTIFIER_H

#include <cstddef>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {

// The default of GM/T 0009, which other SM2 software assumes; OpenSSL 3.0's
// own default is an empty identifier.
inline constexpr char kSm2Id[] = "1234567812345678";
inline constexpr std::size_t kSm2IdLength = sizeof kSm2Id - 1;

// OpenSSL checks the SM2 signature on a certificate with the identifier the
// certificate holds. These give an SM2-signed certificate the standard one
// unless it has one already; call them only while no other thread reads it.
bool UseStandardSm2Id(X509* cert);
bool UseStandardSm2Ids(STACK_OF(X509) * certs);
bool UseStandardSm2Ids(X509_STORE* store);

// OpenSSL 3.0 checks a CRL's SM2 signature with an empty identifier and has
// no way to give a CRL another, so this checks it with the standard one
// against each certificate of `candidates` named as its issuer.
bool Sm2CrlSignedByOneOf(X509_CRL* crl, STACK_OF(X509) * candidates);

}  // namespace tarsel::server

#endif
