/*
 * Seals and opens data with the ciphers of kCipherMethods. Sealed data is the IV, the ciphertext
 * and, for GCM, the tag. SealInto and OpenInto check the key's size, have Start set up a context
 * and let Update run the data through it; SymmetricEncrypt and SymmetricDecrypt wrap them with a
 * buffer of their own. Since input and output may share memory, the order of reads and writes
 * matters: sealing stores the IV after all else, opening copies the IV and tag before it writes.
 */
#include "crypto/symmetric_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "crypto/openssl_ptr.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;

// A method without a row falls back to the first row's cipher and key size, so a new method needs
// its own row.
const CipherMethodRow& Row(CipherMethod method) {
  for (const CipherMethodRow& row : kCipherMethods) {
    if (row.value == method) return row;
  }
  return kCipherMethods[0];
}

using CipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* Bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// Runs the cipher over `input` into `out`, which may lie over it up to
// kOutputAhead bytes past its start: each piece is copied aside, with the
// bytes just past it, before anything is written where they were. Sets the
// output's byte count; false when the cipher fails.
bool Update(EVP_CIPHER_CTX* context, std::string_view input, char* out, std::size_t* written) {
  constexpr std::size_t kPiece = 64 * 1024;
  // The output never passes the input consumed, so bytes this far ahead of
  // it stay unread until the output is written.
  constexpr std::size_t kMargin = kOutputAhead;
  // Holds one piece and the margin. The first round of a long input fills both; later rounds find
  // the margin's bytes already at the front and read 64 KiB more.
  std::vector<unsigned char> aside(kPiece + kMargin);
  std::size_t kept = 0;
  std::size_t taken = 0;
  *written = 0;
  for (bool last = false; !last;) {
    const std::size_t fill = std::min(aside.size() - kept, input.size() - taken);
    std::memcpy(aside.data() + kept, input.data() + taken, fill);
    taken += fill;
    kept += fill;
    last = taken == input.size();
    // Until the input is used up, the last kMargin bytes are held back, so what has been copied
    // aside stays kMargin ahead of what the cipher has consumed. Before the last round the buffer
    // is full, so this is exactly kPiece.
    const std::size_t count = last ? kept : kept - kMargin;
    int produced = 0;
    // An empty input gives one round with nothing to feed; the final call below still runs and
    // produces the padding block or the tag.
    if (count != 0 && EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out) + *written,
                                       &produced, aside.data(), static_cast<int>(count)) != 1) {
      return false;
    }
    *written += static_cast<std::size_t>(produced);
    std::memmove(aside.data(), aside.data() + count, kept - count);
    kept -= count;
  }
  int produced = 0;
  // Encrypting, this writes the last padded block of CBC; decrypting, it checks the padding or the
  // GCM tag. Earlier pieces are already in `out` by then, so after false its content must not be
  // used.
  if (EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out) + *written, &produced) !=
      1) {
    return false;
  }
  *written += static_cast<std::size_t>(produced);
  return true;
}

// Only the pointers of `key` and `iv` reach OpenSSL, which reads as many bytes as the cipher
// takes. Both sizes must therefore be right before the call. `encrypt` also chooses the code of a
// failure.
CryptoResult<EvpCipherCtxPtr> Start(CipherMethod method, std::string_view key, std::string_view iv,
                                    bool encrypt) {
  const int failed = encrypt ? kRcEncryptFailed : kRcDecryptFailed;
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, Row(method).cipherName, nullptr));
  EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
  if (!cipher || !context) return Fail{failed, OpenSslErrorText("cipher unavailable")};
  if (EVP_CipherInit_ex2(context.get(), cipher.get(), Bytes(key), Bytes(iv), encrypt ? 1 : 0,
                         nullptr) != 1) {
    return Fail{failed, OpenSslErrorText("cipher start failed")};
  }
  return Ok(std::move(context));
}

// Sealing and opening refuse a key of another length alike.
std::optional<Fail> WrongKeySize(CipherMethod method, std::string_view key) {
  if (key.size() == CipherKeySize(method)) return std::nullopt;
  return Fail{kRcBadSymmetricKey,
              "the key must be " + std::to_string(CipherKeySize(method)) + " bytes"};
}

std::size_t IvSize(CipherMethod method) {
  return method == CipherMethod::kAes256Gcm ? kGcmIvSize : 16;
}

}  // namespace

std::size_t CipherKeySize(CipherMethod method) {
  return Row(method).keySize;
}

std::size_t SealedSize(CipherMethod method, std::size_t plaintext) {
  if (method == CipherMethod::kAes256Gcm) return kGcmIvSize + plaintext + kGcmTagSize;
  // Padding always adds 1 to 16 bytes: 15 bytes seal to 16 + 16 = 32, and 16 bytes to 16 + 32 =
  // 48.
  return IvSize(method) + (plaintext / 16 + 1) * 16;
}

// The IV goes in last: `out` may lie over the plaintext's first bytes.
CryptoResult<std::size_t> SealInto(CipherMethod method, std::string_view key,
                                   std::string_view plaintext, char* out) {
  // The move is needed because Fail converts to a result only as an rvalue.
  if (std::optional<Fail> wrong = WrongKeySize(method, key)) return std::move(*wrong);
  const std::size_t ivSize = IvSize(method);
  unsigned char iv[16];
  if (RAND_bytes(iv, static_cast<int>(ivSize)) != 1) {
    return Fail{kRcEncryptFailed, OpenSslErrorText("no random IV")};
  }
  CryptoResult<EvpCipherCtxPtr> context =
      Start(method, key, std::string_view(reinterpret_cast<char*>(iv), ivSize), true);
  if (!context.ok()) return PassOn(std::move(context));
  std::size_t written = 0;
  // Leaves room for the IV in front. Over a shared buffer this puts the output ahead of the input,
  // the case Update's margin is for.
  if (!Update(context.value.get(), plaintext, out + ivSize, &written)) {
    return Fail{kRcEncryptFailed, OpenSslErrorText("encryption failed")};
  }
  written += ivSize;
  if (method == CipherMethod::kAes256Gcm) {
    // The tag exists only once Update has made its final call. `written` counts the IV by now, so
    // the tag lands right after the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(context.value.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize,
                            out + written) != 1) {
      return Fail{kRcEncryptFailed, OpenSslErrorText("no tag")};
    }
    written += kGcmTagSize;
  }
  std::memcpy(out, iv, ivSize);
  return Ok(written);
}

TextResult SymmetricEncrypt(CipherMethod method, std::string_view key, std::string_view plaintext) {
  std::string out(SealedSize(method, plaintext.size()), '\0');
  CryptoResult<std::size_t> sealed = SealInto(method, key, plaintext, out.data());
  if (!sealed.ok()) return PassOn(std::move(sealed));
  out.resize(sealed.value);
  return Ok(std::move(out));
}

// The IV and tag are copied out first: `out` may lie over them.
CryptoResult<std::size_t> OpenInto(CipherMethod method, std::string_view key,
                                   std::string_view sealed, char* out) {
  if (std::optional<Fail> wrong = WrongKeySize(method, key)) return std::move(*wrong);
  const bool gcm = method == CipherMethod::kAes256Gcm;
  const std::size_t ivSize = IvSize(method);
  const std::size_t tagSize = gcm ? kGcmTagSize : 0;
  // CBC needs at least one whole block after the IV.
  if (sealed.size() < ivSize + tagSize + (gcm ? 0 : 16) || (!gcm && (sealed.size() % 16) != 0)) {
    return Fail{kRcCiphertextMalformed, "too short or not whole blocks"};
  }
  const std::string iv(sealed.substr(0, ivSize));
  // Empty for CBC, where tagSize is 0.
  std::string tag(sealed.substr(sealed.size() - tagSize));
  std::string_view body = sealed.substr(ivSize, sealed.size() - ivSize - tagSize);
  CryptoResult<EvpCipherCtxPtr> context = Start(method, key, iv, false);
  if (!context.ok()) return PassOn(std::move(context));
  // Must be set before Update, whose final call compares it with the computed tag.
  if (gcm && EVP_CIPHER_CTX_ctrl(context.value.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize,
                                 Bytes(tag)) != 1) {
    return Fail{kRcDecryptFailed, OpenSslErrorText("tag not accepted")};
  }
  std::size_t written = 0;
  if (!Update(context.value.get(), body, out, &written)) {
    DropOpenSslErrors();
    return Fail{kRcDecryptFailed, gcm ? "authentication failed: wrong key or changed ciphertext"
                                      : "bad padding: wrong key or changed ciphertext"};
  }
  return Ok(written);
}

TextResult SymmetricDecrypt(CipherMethod method, std::string_view key, std::string_view sealed) {
  // The plaintext is never longer than the sealed data, so this is enough; the resize cuts it to
  // the real length.
  std::string out(sealed.size(), '\0');
  CryptoResult<std::size_t> opened = OpenInto(method, key, sealed, out.data());
  if (!opened.ok()) return PassOn(std::move(opened));
  out.resize(opened.value);
  return Ok(std::move(out));
}

}  // namespace tarsel::server
