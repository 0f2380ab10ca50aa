// The DLL has no TLS of its own yet: SChannel, loaded from secur32.dll at
// the first tls:// open so that the import table stays as it is, is still to
// come. Until then every tls:// open is refused with RC_CONNECT and the text
// that the system's TLS is not available, before anything is sent.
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
