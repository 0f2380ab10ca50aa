// The trust check of a signer's certificate, with the reason it failed.
#ifndef TARSEL_SERVER_CRYPTO_SIGNER_CHAIN_H
#define TARSEL_SERVER_CRYPTO_SIGNER_CHAIN_H

#include <openssl/x509.h>

#include <string>

#include "crypto/openssl_ptr.h"
#include "crypto/result.h"

namespace tarsel::server {

inline void FreeCertificateList(STACK_OF(X509) * list) {
  sk_X509_free(list);
}
inline void FreeCertificates(STACK_OF(X509) * list) {
  sk_X509_pop_free(list, X509_free);
}
// A list that borrows its certificates, and one that owns them.
using CertificateListPtr = OpenSslPtr<STACK_OF(X509), FreeCertificateList>;
using CertificatesPtr = OpenSslPtr<STACK_OF(X509), FreeCertificates>;

// The trust store, and whether its CRLs are to be checked (crl/ has some).
struct SignerTrust {
  X509_STORE* store = nullptr;
  bool checkCrls = false;
};

// Builds the chain from `cert` to the trust store, with `untrusted` as
// possible intermediates, under `purpose` (an X509_PURPOSE_ value, or 0 for
// none); a failure with the reason when it does not hold, whose code the
// caller's family gives. `cert` and `untrusted` are given the standard SM2
// identifier, so no other thread may be reading them unless the data
// directory's loading gave it already.
Status CheckSignerChain(const SignerTrust& trust, X509* cert, STACK_OF(X509) * untrusted,
                        int purpose);

}  // namespace tarsel::server

#endif
