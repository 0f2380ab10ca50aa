#include "net/tls_context.h"

#include <openssl/ssl.h>

#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "data_directory.h"
#include "operator_files.h"

namespace tarsel::server {

CryptoResult<std::shared_ptr<TlsContext>> MakeTlsContext(const std::string& certFile,
                                                         const std::string& keyFile,
                                                         std::string_view keyPassPhrase) {
  auto context = std::make_shared<TlsContext>(TlsContext::tls_server);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return Fail("cannot limit TLS to 1.2 and later");
  }
  // The client picks the key exchange: from a list with finite-field groups
  // one ClientHello could cost the server 150 ms of CPU. TLS 1.2 keeps only
  // ECDHE suites, for forward secrecy and for the same cheap groups.
  if (SSL_CTX_set1_groups_list(native, "X25519:P-256") != 1 ||
      SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL") != 1) {
    return Fail(OpenSslErrorText("cannot limit TLS to X25519 and P-256 key exchange"));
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
  if (!chain.ok()) return PassOn(std::move(chain));
  asio::error_code error;
  context->use_certificate_chain(asio::buffer(chain.value), error);
  if (error) return Fail("cannot read the TLS certificate " + certFile + ": " + error.message());
  // The key reader every other key goes through: asio's would ask
  // OpenSSL's prompt for the pass phrase of an encrypted key.
  const CryptoResult<EvpPkeyPtr> key = ReadPrivateKeyPem(keyFile, keyPassPhrase);
  if (!key.ok() || SSL_CTX_use_PrivateKey(native, key.value.get()) != 1) {
    return Fail("cannot read the TLS key " + keyFile + ": " +
                (key.ok() ? OpenSslErrorText("cannot use it") : key.reason));
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    return Fail("the TLS key " + keyFile + " does not belong to " + certFile);
  }
  return Ok(std::move(context));
}

std::string ServedTlsCertFile(const Settings& settings) {
  if (settings.tlsListen.empty()) return {};
  return settings.tlsCert.empty() ? settings.dataDir + "/" + kTlsCertFile : settings.tlsCert;
}

CryptoResult<std::shared_ptr<TlsContext>> LoadTlsPair(const Settings& settings,
                                                      std::string_view keyPassPhrase,
                                                      bool reloading) {
  const bool own = !settings.tlsCert.empty() || !settings.tlsKey.empty();
  const std::string keyPath =
      settings.tlsKey.empty() ? settings.dataDir + "/" + kTlsKeyFile : settings.tlsKey;
  CryptoResult<std::shared_ptr<TlsContext>> context =
      MakeTlsContext(ServedTlsCertFile(settings), keyPath, keyPassPhrase);
  if (context.ok() && (own || reloading)) WarnIfNotPrivate(keyPath);
  if (!context.ok() && !own) {
    context.reason +=
        " (a data directory made before TLS has no tls.pem: give --tls-cert and --tls-key)";
  }
  return context;
}

}  // namespace tarsel::server
