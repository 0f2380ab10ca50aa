/*
 * Verifies a signer's certificate against the trust store and turns OpenSSL's verdict into a
 * Status.
 */
#include "crypto/signer_chain.h"

#include <openssl/x509_vfy.h>

#include "crypto/certificate_validation.h"
#include "crypto/openssl_ptr.h"

namespace tarsel::server {

Status CheckSignerChain(const SignerTrust& trust, X509* cert, STACK_OF(X509) * untrusted,
                        int purpose) {
  X509StoreCtxPtr chain = StartChainCheck(trust.store, cert, untrusted, trust.checkCrls);
  if (!chain || (purpose != 0 && X509_STORE_CTX_set_purpose(chain.get(), purpose) != 1)) {
    return Fail(OpenSslErrorText("the chain could not be checked"));
  }
  if (X509_verify_cert(chain.get()) == 1) return Ok();
  // The reason comes from the store context, not the error queue, so the queue can be emptied
  // before it is read.
  DropOpenSslErrors();
  return Fail(X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get())));
}

}  // namespace tarsel::server
