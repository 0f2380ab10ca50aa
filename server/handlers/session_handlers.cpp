// Opcodes 2 to 5: the connection's sign and encrypt methods.
#include <optional>

#include "crypto/signature.h"
#include "crypto/symmetric_cipher.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {

Reply SetSignMethod(const Request& request, SessionState& session, const ServerContext& context) {
  // An unknown name returns before the session is touched, so the method set earlier stays in
  // force.
  const std::optional<SignMethod> method = ValueNamed(kSignMethods, request.params[0]);
  if (!method) return Fail{kRcUnknownSignMethod, "known: " + NameList(kSignMethods, ", ")};
  // A known method may still not suit the server's signing key, so it is refused here and not at
  // the first signature.
  if (!KeyFitsSignMethod(context.fixed->signing.key.get(), *method)) {
    return Fail{kRcSignMethodNotForKey,
                std::string("the signing key is ") + KeyTypeName(context.fixed->keyType)};
  }
  // Sign looks this name up in kSignMethods again, so it must be one the table holds.
  session.signMethod = NameOf(kSignMethods, *method);
  return Ok();
}

Reply GetSignMethod(const Request&, SessionState& session, const ServerContext&) {
  return Ok(session.signMethod);
}

Reply SetEncryptMethod(const Request& request, SessionState& session, const ServerContext&) {
  const std::optional<CipherMethod> method = ValueNamed(kCipherMethods, request.params[0]);
  if (!method) {
    return Fail{kRcUnknownEncryptMethod, "known: " + NameList(kCipherMethods, ", ")};
  }
  // No key is consulted here, unlike for the sign method: a name found in kCipherMethods is
  // enough.
  session.encryptMethod = NameOf(kCipherMethods, *method);
  return Ok();
}

Reply GetEncryptMethod(const Request&, SessionState& session, const ServerContext&) {
  return Ok(session.encryptMethod);
}

}  // namespace tarsel::server
