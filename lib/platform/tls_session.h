// TLS on a connected socket, by the system's own means: OpenSSL on POSIX,
// SChannel on Windows. Only this folder knows which one it is.
#ifndef TARSEL_PLATFORM_TLS_SESSION_H
#define TARSEL_PLATFORM_TLS_SESSION_H

#include "platform/socket_api.h"

namespace tarsel::platform {

// Why a session could not start; each has its own text for the caller.
enum class TlsFailure {
  kNone,
  // The file named by TARSEL_CA_FILE cannot be read or holds no certificate.
  kTrustFile,
  // The system's TLS library is missing.
  kUnavailable,
  kHandshake,
  kTimeout,
  kUntrusted,
  // Expired or not yet valid.
  kValidity,
  kNameMismatch,
};

struct TlsSession;

// Handshakes as a client on the connected socket and verifies the server's
// chain against the system's trust store plus the PEM file TARSEL_CA_FILE
// names, and its certificate against `host` (a name or an IP address). The
// whole handshake lasts at most `seconds`. Null with `failure` set when the
// server is not verified; nothing of the caller's has been sent then.
TlsSession* StartTls(SocketHandle socket, const char* host, int seconds, TlsFailure* failure);
// Tells the server the session ends, then frees it; null is ignored.
void EndTls(TlsSession* session);

// Every byte: `length`, or -1 on a failure.
int TlsSendAll(TlsSession* session, const char* data, int length);
// One receive of at most `length` plaintext bytes: the count, 0 when the
// server has closed, -1 on a failure (a socket time-out included).
int TlsReceiveSome(TlsSession* session, char* buffer, int length);
// Plaintext already decrypted and waiting: a receive needs no socket wait.
bool TlsPending(const TlsSession* session);

}  // namespace tarsel::platform

#endif
