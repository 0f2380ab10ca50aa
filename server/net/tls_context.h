// The TLS listeners' context: the server's certificate chain and key, TLS
// 1.2 and 1.3 only, key exchange on X25519 or P-256 alone (ECDHE suites in
// TLS 1.2), otherwise on OpenSSL's secure defaults.
#ifndef TARSEL_SERVER_NET_TLS_CONTEXT_H
#define TARSEL_SERVER_NET_TLS_CONTEXT_H

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/result.h"
#include "settings.h"

namespace tarsel::server {

using TlsContext = asio::ssl::context;

// From PEM files: the certificate (followed by any intermediates) and its
// key, opened with `keyPassPhrase` when it is encrypted and never at a
// prompt. Fails with the reason when they cannot be read or do not belong
// together.
CryptoResult<std::shared_ptr<TlsContext>> MakeTlsContext(const std::string& certFile,
                                                         const std::string& keyFile,
                                                         std::string_view keyPassPhrase);

// The TLS listeners' certificate file: --tls-cert, else the data
// directory's; empty without a TLS listener.
std::string ServedTlsCertFile(const Settings& settings);

// The pair the settings name (--tls-cert and --tls-key, else the data
// directory's), at the start and at each reload. A key of the operator's
// own is looked at for its mode each time, the data directory's only at a
// reload, since the start looked at it with the other keys.
CryptoResult<std::shared_ptr<TlsContext>> LoadTlsPair(const Settings& settings,
                                                      std::string_view keyPassPhrase,
                                                      bool reloading);

}  // namespace tarsel::server

#endif
