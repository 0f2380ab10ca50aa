// Opcodes 18 to 21: symmetric encryption under a caller's key. Data travels
// as base64 text, files as raw bytes.
#include <optional>

#include "crypto/pkcs_text.h"
#include "crypto/symmetric_cipher.h"
#include "handlers/handlers.h"
#include "handlers/reply.h"
#include "protocol/frame.h"

namespace tarsel::server {
namespace {

// The companion text is the base64 key; `method` is the connection's.
bool ReadKey(std::string_view text, const SessionState& session, CipherMethod* method,
             std::string* key, Reply* failure) {
  const std::optional<CipherMethod> named = ValueNamed(kCipherMethods, session.encryptMethod);
  if (!named) {
    *failure = Failure(kRcUnknownEncryptMethod);
    return false;
  }
  *method = *named;
  if (!Base64Decode(text, key) || key->size() != CipherKeySize(*method)) {
    *failure =
        Failure(kRcBadSymmetricKey, "expected base64 of " + std::to_string(CipherKeySize(*method)) +
                                        " bytes for " + NameOf(kCipherMethods, *method));
    return false;
  }
  return true;
}

Reply Seal(const Request& request, const SessionState& session, bool base64) {
  CipherMethod method;
  std::string key;
  Reply failure;
  if (!ReadKey(request.params[0], session, &method, &key, &failure)) return failure;
  TextResult sealed = SymmetricEncrypt(method, key, request.params[1]);
  if (!sealed.ok()) return ReplyOf(std::move(sealed));
  return Answer(base64 ? Base64Encode(sealed.value) : std::move(sealed.value));
}

Reply Open(const Request& request, const SessionState& session, bool base64) {
  CipherMethod method;
  std::string key;
  Reply failure;
  if (!ReadKey(request.params[0], session, &method, &key, &failure)) return failure;
  std::string decoded;
  std::string_view sealed = request.params[1];
  if (base64) {
    if (!Base64Decode(sealed, &decoded)) return Failure(kRcCiphertextMalformed, "not base64");
    sealed = decoded;
  }
  return ReplyOf(SymmetricDecrypt(method, key, sealed));
}

}  // namespace

Reply EncryptData(const Request& request, SessionState& session, const ServerContext&) {
  return Seal(request, session, true);
}
Reply DecryptData(const Request& request, SessionState& session, const ServerContext&) {
  return Open(request, session, true);
}
Reply EncryptFile(const Request& request, SessionState& session, const ServerContext&) {
  return Seal(request, session, false);
}
Reply DecryptFile(const Request& request, SessionState& session, const ServerContext&) {
  return Open(request, session, false);
}

}  // namespace tarsel::server
