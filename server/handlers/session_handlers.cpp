// Opcodes 2 to 5: the connection's sign and encrypt methods.
#include "crypto/signature.h"
#include "crypto/symmetric_cipher.h"
#include "handlers/handlers.h"
#include "handlers/reply.h"
#include "protocol/frame.h"

namespace tarsel::server {

// The session is written only after both checks pass, so a refused request leaves the connection's
// earlier method in force.
Reply SetSignMethod(const Request& request, SessionState& session, const ServerContext& context) {
  SignMethod method;
  if (!ParseSignMethod(request.params[0], &method)) {
    return Failure(kRcUnknownSignMethod, "known: SHA256withRSA, SHA256withECDSA, SM3withSM2");
  }
  // Checked here so that a method the server's key cannot serve is refused when it is chosen,
  // before any data is sent to sign.
  if (!KeyFitsSignMethod(context.fixed->signing.key.get(), method)) {
    return Failure(kRcSignMethodNotForKey,
                   std::string("the signing key is ") + KeyTypeName(context.fixed->keyType));
  }
  // Stores the name SignMethodName gives, not the caller's text; GetSignMethod returns it and Sign
  // parses it again.
  session.signMethod = SignMethodName(method);
  return Answer({});
}

Reply GetSignMethod(const Request&, SessionState& session, const ServerContext&) {
  return Answer(session.signMethod);
}

Reply SetEncryptMethod(const Request& request, SessionState& session, const ServerContext&) {
  CipherMethod method;
  // No key is checked at this point, as it comes with each request; ReadKey compares its size with
  // the method stored here.
  if (!ParseCipherMethod(request.params[0], &method)) {
    return Failure(kRcUnknownEncryptMethod,
                   "known: SM4-CBC, AES-128-CBC, AES-256-CBC, AES-256-GCM");
  }
  session.encryptMethod = CipherMethodName(method);
  return Answer({});
}

Reply GetEncryptMethod(const Request&, SessionState& session, const ServerContext&) {
  return Answer(session.encryptMethod);
}

}  // namespace tarsel::server
