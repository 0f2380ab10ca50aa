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

using CipherInto = CryptoResult<std::size_t> (*)(CipherMethod, std::string_view, std::string_view,
                                                 char*);

// The answer of at most `most` bytes written over the frame, when there is
// one and it has the room; none when the answer is to be made apart.
std::optional<Reply> IntoFrame(FrameRoom* room, CipherInto into, const MethodKey& read,
                               std::string_view input, std::size_t most) {
  if (room == nullptr || room->at + most > room->room) return std::nullopt;
  CryptoResult<std::size_t> written = into(read.method, read.key, input, room->data + room->at);
  if (!written.ok()) return Reply(PassOn(std::move(written)));
  room->written = written.value;
  return Reply(Ok(std::string()));
}

// A file's answer goes over its own bytes in the frame when the frame has
// room: the file is then held once.
Reply Seal(const Request& request, const SessionState& session, bool base64) {
  CryptoResult<MethodKey> read = ReadKey(request.params[0], session);
  if (!read.ok()) return PassOn(std::move(read));
  const std::string_view plaintext = request.params[1];
  if (std::optional<Reply> inFrame =
          IntoFrame(base64 ? nullptr : request.frameRoom, SealInto, read.value, plaintext,
                    SealedSize(read.value.method, plaintext.size()))) {
    return std::move(*inFrame);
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
  if (std::optional<Reply> inFrame = IntoFrame(base64 ? nullptr : request.frameRoom, OpenInto,
                                               read.value, sealed, sealed.size())) {
    return std::move(*inFrame);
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
