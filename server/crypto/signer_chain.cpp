#include "crypto/signer_chain.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "crypto/certificate_validation.h"
#include "crypto/openssl_ptr.h"

namespace tarsel::server {

std::string SignerChainError(const SignerTrust& trust, X509* cert, STACK_OF(X509) * untrusted,
                             int purpose) {
  X509StoreCtxPtr chain(X509_STORE_CTX_new());
  if (!chain || X509_STORE_CTX_init(chain.get(), trust.store, cert, untrusted) != 1 ||
      (purpose != 0 && X509_STORE_CTX_set_purpose(chain.get(), purpose) != 1)) {
    return OpenSslErrorText("the chain could not be checked");
  }
  if (trust.checkCrls) {
    X509_STORE_CTX_set_flags(chain.get(), X509_V_FLAG_CRL_CHECK);
    X509_STORE_CTX_set_verify_cb(chain.get(), AcceptMissingCrl);
  }
  if (X509_verify_cert(chain.get()) == 1) return {};
  ERR_clear_error();
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get()));
}

}  // namespace tarsel::server
