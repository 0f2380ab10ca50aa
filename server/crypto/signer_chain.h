// The trust check of a signer's certificate, with the reason it failed.
#ifndef TARSEL_SERVER_CRYPTO_SIGNER_CHAIN_H
#define TARSEL_SERVER_CRYPTO_SIGNER_CHAIN_H

#include <openssl/x509.h>

#include <string>

#include "crypto/openssl_ptr.h"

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

// Builds the chain from `cert` to `trust`, with `untrusted` as possible
// intermediates, under `purpose` ("smime_sign", or null for none). Empty when
// the chain holds, otherwise the reason.
std::string SignerChainError(X509_STORE* trust, X509* cert, STACK_OF(X509) * untrusted,
                             const char* purpose);

}  // namespace tarsel::server

#endif
