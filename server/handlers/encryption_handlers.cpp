// Opcodes 18 to 21: symmetric encryption under a caller's key. Data travels
// as base64 text, files as raw bytes.
#include <optional>

#include "crypto/pkcs_text.h"
#include "crypto/symmetric_cipher.h"
#include "handlers/handlers.h"
#include "protocol/frame.h"

namespace tarsel::server {
namespace {

// The connection's method and the key the companion text carries in base64.
struct MethodKey {
  CipherMethod method = CipherMethod::kSm4Cbc;
  std::string key;
};

CryptoResult<MethodKey> ReadKey(std::string_view text, const SessionState& session) {
  const std::optional<CipherMethod> method = ValueNamed(kCipherMethods, session.encryptMethod);
  if (!method) return Fail{kRcUnknownEncryptMethod};
  MethodKey read{*method, {}};
  if (!Base64Decode(text, &read.key) || read.key.size() != CipherKeySize(read.method)) {
    return Fail{kRcBadSymmetricKey, "expected base64 of " +
                                        std::to_string(CipherKeySize(read.method)) + " bytes for " +
                                        NameOf(kCipherMethods, read.method)};
  }
  return Ok(std::move(read));
}

// A file's answer goes over its own bytes in the frame when the frame has
// room: the file is then held once.
Reply Seal(const Request& request, const SessionState& session, bool base64) {
  CryptoResult<MethodKey> read = ReadKey(request.params[0], session);
  if (!read.ok()) return PassOn(std::move(read));
  const std::string_view plaintext = request.params[1];
  FrameRoom* room = base64 ? nullptr : request.frameRoom;
  if (room != nullptr && room->at + SealedSize(read.value.method, plaintext.size()) <= room->room) {
    CryptoResult<std::size_t> sealed =
        SealInto(read.value.method, read.value.key, plaintext, room->data + room->at);
    if (!sealed.ok()) return PassOn(std::move(sealed));
    room->written = sealed.value;
    return Ok(std::string());
  }
  TextResult sealed = SymmetricEncrypt(read.value.method, read.value.key, plaintext);
  if (!sealed.ok()) return sealed;
  return Ok(base64 ? Base64Encode(sealed.value) : std::move(sealed.value));
}

Reply Open(const Request& request, const SessionState& session, bool base64) {
  CryptoResult<MethodKey> read = ReadKey(request.params[0], session);
  if (!read.ok()) return PassOn(std::move(read));
  std::string decoded;
  std::string_view sealed = request.params[1];
  if (base64) {
    if (!Base64Decode(sealed, &decoded)) return Fail{kRcCiphertextMalformed, "not base64"};
    sealed = decoded;
  }
  FrameRoom* room = base64 ? nullptr : request.frameRoom;
  if (room != nullptr && room->at + sealed.size() <= room->room) {
    CryptoResult<std::size_t> opened =
        OpenInto(read.value.method, read.value.key, sealed, room->data + room->at);
    if (!opened.ok()) return PassOn(std::move(opened));
    room->written = opened.value;
    return Ok(std::string());
  }
  return SymmetricDecrypt(read.value.method, read.value.key, sealed);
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
