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
  // The client picks the key exchange: from a list with finite-field groups
  // one ClientHello could cost the server 150 ms of CPU. TLS 1.2 keeps only
  // ECDHE suites, for forward secrecy and for the same cheap groups.
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256") != 1 ||
      SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL") != 1) {
    *reason = OpenSslErrorText("cannot limit TLS to X25519 and P-256 key exchange");
    return nullptr;
  }
  // A renegotiation would run a handshake's cryptography on the serving
  // loop, out of the handshake threads' reach.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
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
