#include "crypto/signer_chain.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {

std::string SignerChainError(X509_STORE* trust, X509* cert, STACK_OF(X509) * untrusted,
                             const char* purpose) {
  X509StoreCtxPtr chain(X509_STORE_CTX_new());
  if (!chain || X509_STORE_CTX_init(chain.get(), trust, cert, untrusted) != 1 ||
      (purpose != nullptr && X509_STORE_CTX_set_default(chain.get(), purpose) != 1)) {
    return "the chain could not be checked: " + OpenSslErrorText();
  }
  if (X509_verify_cert(chain.get()) == 1) return {};
  ERR_clear_error();
  return X509_verify_cert_error_string(X509_STORE_CTX_get_error(chain.get()));
}

}  // namespace tarsel::server
