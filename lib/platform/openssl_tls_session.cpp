#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <sys/socket.h>

#include "platform/handshake_deadline.h"
#include "platform/tls_session.h"

namespace tarsel::platform {

struct TlsSession {
  SocketHandle socket;
  // Set for the handshake only: then every read waits for what is left of
  // it. Afterwards the channel waits, and the socket's receive time-out
  // bounds the rest of a record.
  std::optional<HandshakeDeadline> handshake;
  bool timedOut = false;
  BIO_METHOD* method = nullptr;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;

  ~TlsSession() {
    SSL_free(ssl);
    SSL_CTX_free(context);
    BIO_meth_free(method);
  }
};

namespace {

TlsSession* SessionOf(BIO* bio) {
  return static_cast<TlsSession*>(BIO_get_data(bio));
}

// Through the platform's own calls rather than OpenSSL's socket BIO, so that
// a send to a closed peer never raises SIGPIPE in the caller and a signal
// never fails a read.
int BioWrite(BIO* bio, const char* data, int length) {
  return SendAll(SessionOf(bio)->socket, data, length) == Failure::kNone ? length : -1;
}

int BioRead(BIO* bio, char* buffer, int length) {
  TlsSession& session = *SessionOf(bio);
  if (session.handshake) {
    const Failure ready = session.handshake->WaitReadable(session.socket);
    session.timedOut = ready == Failure::kTimeout;
    if (ready != Failure::kNone) return -1;
  }
  const Received received = ReceiveSome(session.socket, buffer, length);
  if (received.failure == Failure::kNone) return received.count;
  return received.failure == Failure::kClosed ? 0 : -1;
}

long BioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO* NewSocketBio(TlsSession* session) {
  session->method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarsel socket");
  if (session->method == nullptr || BIO_meth_set_write(session->method, BioWrite) != 1 ||
      BIO_meth_set_read(session->method, BioRead) != 1 ||
      BIO_meth_set_ctrl(session->method, BioControl) != 1) {
    return nullptr;
  }
  BIO* bio = BIO_new(session->method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, session);
  BIO_set_init(bio, 1);
  return bio;
}

// The system's store, then the operator's file; a file named but unusable
// is refused rather than quietly leaving only the system's store. The
// system's hashed folder is read certificate by certificate as a chain needs
// one, not parsed whole at every open as its bundle file would be.
bool LoadTrust(SSL_CTX* context, Failure* failure) {
  *failure = Failure::kTlsUntrusted;
  if (SSL_CTX_set_default_verify_dir(context) != 1) return false;
  const char* file = std::getenv("TARSEL_CA_FILE");
  if (file == nullptr || *file == '\0') return true;
  *failure = Failure::kTlsTrustFile;
  return SSL_CTX_load_verify_file(context, file) == 1;
}

// An SM2 signature verifies only under its signer's identifier, which a
// certificate does not carry: the standard one, as the reference server's
// SM2 root signs with, is set on the server's chain before it is checked.
bool MarkSm2(X509* cert) {
  if (X509_get_signature_nid(cert) != NID_SM2_with_SM3) return true;
  constexpr char kStandardSm2Id[] = "1234567812345678";
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  if (id == nullptr ||
      ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kStandardSm2Id),
                            sizeof kStandardSm2Id - 1) != 1) {
    ASN1_OCTET_STRING_free(id);
    return false;
  }
  X509_set0_distinguishing_id(cert, id);
  return true;
}

constexpr unsigned kHostFlags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

bool HasNameOrAddressEntry(X509* cert) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

int VerifyChain(X509_STORE_CTX* store, void*) {
  // The subject's common name stands in for the host only on a certificate
  // with no DNS or IP entry (RFC 9525); OpenSSL looks for DNS entries alone.
  if (HasNameOrAddressEntry(X509_STORE_CTX_get0_cert(store))) {
    X509_VERIFY_PARAM_set_hostflags(X509_STORE_CTX_get0_param(store),
                                    kHostFlags | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  }
  bool marked = MarkSm2(X509_STORE_CTX_get0_cert(store));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
  for (int i = 0; i < sk_X509_num(chain); ++i) marked = MarkSm2(sk_X509_value(chain, i)) && marked;
  return marked ? X509_verify_cert(store) : 0;
}

bool VerifyHost(SSL* ssl, const char* host) {
  const std::string name = host;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, kHostFlags);
  // An address is matched against the certificate's IP entries, a name
  // against its DNS entries and sent as the server name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) return true;
  ERR_clear_error();
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1;
}

Failure FailureOf(const TlsSession& session) {
  switch (SSL_get_verify_result(session.ssl)) {
    case X509_V_OK:
      return session.timedOut ? Failure::kTlsTimeout : Failure::kTlsHandshake;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return Failure::kTlsValidity;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Failure::kTlsNameMismatch;
    default:
      return Failure::kTlsUntrusted;
  }
}

TlsSession* Handshake(TlsSession* session, const char* host, Failure* failure) {
  session->context = SSL_CTX_new(TLS_client_method());
  *failure = Failure::kTlsHandshake;
  if (session->context == nullptr ||
      SSL_CTX_set_min_proto_version(session->context, TLS1_2_VERSION) != 1 ||
      !LoadTrust(session->context, failure)) {
    return nullptr;
  }
  SSL_CTX_set_verify(session->context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(session->context, VerifyChain, nullptr);
  // The reference server closes without a close_notify, as it closes a
  // plain connection; every frame carries its length, so a cut shows anyway.
  SSL_CTX_set_options(session->context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  session->ssl = SSL_new(session->context);
  *failure = Failure::kTlsHandshake;
  BIO* bio = session->ssl != nullptr ? NewSocketBio(session) : nullptr;
  if (bio == nullptr) return nullptr;
  SSL_set_bio(session->ssl, bio, bio);
  if (!VerifyHost(session->ssl, host)) return nullptr;
  if (SSL_connect(session->ssl) != 1) {
    *failure = FailureOf(*session);
    return nullptr;
  }
  session->handshake.reset();
  *failure = Failure::kNone;
  return session;
}

}  // namespace

TlsSession* StartTls(SocketHandle socket, const char* host, int seconds, Failure* failure) {
  // The handshake's last flight and the first request go out in two sends:
  // Nagle would hold the second until the server's delayed ACK.
  const int on = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto* session =
      new (std::nothrow) TlsSession{socket, HandshakeDeadline(seconds > 0 ? seconds : 1)};
  if (session == nullptr) {
    *failure = Failure::kTlsHandshake;
    return nullptr;
  }
  if (Handshake(session, host, failure) == nullptr) {
    delete session;
    // The caller's own use of OpenSSL must not find this open's errors.
    ERR_clear_error();
    return nullptr;
  }
  return session;
}

void EndTls(TlsSession* session) {
  if (session == nullptr) return;
  SSL_shutdown(session->ssl);
  ERR_clear_error();
  delete session;
}

Failure TlsSendAll(TlsSession* session, const char* data, int length) {
  if (length == 0) return Failure::kNone;
  // Blocking, without partial writes: it returns once every byte is out.
  if (SSL_write(session->ssl, data, length) == length) return Failure::kNone;
  ERR_clear_error();
  return Failure::kSend;
}

Received TlsReceiveSome(TlsSession* session, char* buffer, int length) {
  const int received = SSL_read(session->ssl, buffer, length);
  if (received > 0) return {received, Failure::kNone};
  const int error = SSL_get_error(session->ssl, received);
  ERR_clear_error();
  return {0, error == SSL_ERROR_ZERO_RETURN ? Failure::kClosed : Failure::kReceive};
}

bool TlsPending(const TlsSession* session) {
  return SSL_pending(session->ssl) > 0;
}

}  // namespace tarsel::platform
