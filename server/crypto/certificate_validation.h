// Chain, validity period and revocation of a certificate against the trust
// store, with one code per reason.
#ifndef TARSEL_SERVER_CRYPTO_CERTIFICATE_VALIDATION_H
#define TARSEL_SERVER_CRYPTO_CERTIFICATE_VALIDATION_H

#include <string>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

// kRcInternal, or ValidationCode's code for the verifier's error.
TextResult ValidateCertificate(X509_STORE* trust, X509* cert, bool checkCrls);

// A verifier of `cert`'s chain to `trust` through `untrusted` (may be null),
// with revocation checked against the CRLs there are when `checkCrls`, and
// SM2 signatures checked with the standard identifier. Null on failure.
X509StoreCtxPtr StartChainCheck(X509_STORE* trust, X509* cert, STACK_OF(X509) * untrusted,
                                bool checkCrls);

// The verifier's error, as the server's code for it.
int ValidationCode(int verifyError);

}  // namespace tarsel::server

#endif
