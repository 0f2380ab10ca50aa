// Chain, validity period and revocation of a certificate against the trust
// store, with one code per reason.
#ifndef TARSEL_SERVER_CRYPTO_CERTIFICATE_VALIDATION_H
#define TARSEL_SERVER_CRYPTO_CERTIFICATE_VALIDATION_H

#include <string>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {

int ValidateCertificate(X509_STORE* trust, X509* cert, bool checkCrls, std::string* reason);

// A verify callback that checks revocation against the CRLs there are: a CA
// of trusted/ without a CRL in crl/ does not make its certificates invalid.
int AcceptMissingCrl(int ok, X509_STORE_CTX* context);

// The verifier's error, as the server's code for it.
int ValidationCode(int verifyError);

}  // namespace tarsel::server

#endif
