// TLS on a connected socket, by the system's own means: OpenSSL on POSIX,
// SChannel on Windows. Only this folder knows which one it is.
#ifndef TARSEL_PLATFORM_TLS_SESSION_H
#define TARSEL_PLATFORM_TLS_SESSION_H

#include "platform/socket_api.h"

namespace tarsel::platform {

struct TlsSession;

// Handshakes as a client on the connected socket and verifies the server's
// chain against the system's trust store plus the PEM file TARSEL_CA_FILE
// names, and its certificate against `host` (a name or an IP address). The
// whole handshake lasts at most `seconds`. Null with `failure` set to one of
// the kTls failures when the server is not verified; nothing of the caller's
// has been sent then.
TlsSession* StartTls(SocketHandle socket, const char* host, int seconds, Failure* failure);
// Tells the server the session ends, then frees it; null is ignored.
void EndTls(TlsSession* session);

// Every byte: kNone, or kSend.
Failure TlsSendAll(TlsSession* session, const char* data, int length);
// One receive of at most `length` plaintext bytes, which fails with kClosed
// when the server has closed, or kReceive (a socket time-out included).
Received TlsReceiveSome(TlsSession* session, char* buffer, int length);
// Plaintext already decrypted and waiting: a receive needs no socket wait.
bool TlsPending(const TlsSession* session);

}  // namespace tarsel::platform

#endif
