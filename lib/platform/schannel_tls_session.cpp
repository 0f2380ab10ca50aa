/*
 * Refuses every TLS start with kUnavailable and a null session; sending and receiving just fail,
 * and nothing is ever pending.
 */
#include "platform/tls_session.h"

namespace tarsel::platform {

TlsSession* StartTls(SocketHandle, const char*, int, TlsFailure* failure) {
  *failure = TlsFailure::kUnavailable;
  return nullptr;
}

void EndTls(TlsSession*) {}

int TlsSendAll(TlsSession*, const char*, int) {
  return -1;
}

int TlsReceiveSome(TlsSession*, char*, int) {
  return -1;
}

bool TlsPending(const TlsSession*) {
  return false;
}

}  // namespace tarsel::platform
