#include "net/tls_context.h"

#include <openssl/ssl.h>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "operator_files.h"

namespace tarsel::server {

std::shared_ptr<TlsContext> MakeTlsContext(const std::string& certFile, const std::string& keyFile,
                                           std::string_view keyPassPhrase, std::string* reason) {
  auto context = std::make_shared<TlsContext>(TlsContext::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    *reason = "cannot limit TLS to 1.2 and later";
    return nullptr;
  }
  // Clients open one long connection and never resume: a ticket would be
  // work and bytes for nothing.
  SSL_CTX_set_num_tickets(native, 0);
  SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
  // Read here, as a regular file only: a FIFO in its place would hold the
  // loop that reloads it.
  TextResult chain = ReadRegularFile(certFile);
  if (!chain.ok()) {
    *reason = std::move(chain.reason);
    return nullptr;
  }
  asio::error_code error;
  context->use_certificate_chain(asio::buffer(chain.value), error);
  if (error) {
    *reason = "cannot read the TLS certificate " + certFile + ": " + error.message();
    return nullptr;
  }
  // The key reader every other key goes through: asio's would ask
  // OpenSSL's prompt for the pass phrase of an encrypted key.
  const CryptoResult<EvpPkeyPtr> key = ReadPrivateKeyPem(keyFile, keyPassPhrase);
  if (!key.ok() || SSL_CTX_use_PrivateKey(native, key.value.get()) != 1) {
    *reason = "cannot read the TLS key " + keyFile + ": " +
              (key.ok() ? OpenSslErrorText("cannot use it") : key.reason);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    *reason = "the TLS key " + keyFile + " does not belong to " + certFile;
    return nullptr;
  }
  return context;
}

}  // namespace tarsel::server
