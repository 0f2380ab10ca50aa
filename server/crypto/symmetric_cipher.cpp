#include "crypto/symmetric_cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "crypto/openssl_ptr.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

constexpr std::size_t kGcmIvSize = 12;
constexpr std::size_t kGcmTagSize = 16;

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

// Runs the cipher over `input` in pieces that fit its int lengths.
bool Update(EVP_CIPHER_CTX* context, std::string_view input, std::string* output) {
  constexpr std::size_t kPiece = 1u << 30;
  const std::size_t block = static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(context));
  std::size_t written = output->size();
  output->resize(written + input.size() + block);
  for (std::size_t done = 0; done < input.size();) {
    const std::size_t count = std::min(kPiece, input.size() - done);
    int produced = 0;
    if (EVP_CipherUpdate(context, Bytes(*output) + written, &produced, Bytes(input) + done,
                         static_cast<int>(count)) != 1) {
      return false;
    }
    written += static_cast<std::size_t>(produced);
    done += count;
  }
  int produced = 0;
  if (EVP_CipherFinal_ex(context, Bytes(*output) + written, &produced) != 1) return false;
  output->resize(written + static_cast<std::size_t>(produced));
  return true;
}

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

std::size_t IvSize(CipherMethod method) {
  return method == CipherMethod::kAes256Gcm ? kGcmIvSize : 16;
}

}  // namespace

std::size_t CipherKeySize(CipherMethod method) {
  return Row(method).keySize;
}

TextResult SymmetricEncrypt(CipherMethod method, std::string_view key, std::string_view plaintext) {
  if (key.size() != CipherKeySize(method)) {
    return Fail{kRcBadSymmetricKey,
                "the key must be " + std::to_string(CipherKeySize(method)) + " bytes"};
  }
  std::string out(IvSize(method), '\0');
  if (RAND_bytes(Bytes(out), static_cast<int>(out.size())) != 1) {
    return Fail{kRcEncryptFailed, OpenSslErrorText("no random IV")};
  }
  CryptoResult<EvpCipherCtxPtr> context = Start(method, key, out, true);
  if (!context.ok()) return PassOn(std::move(context));
  if (!Update(context.value.get(), plaintext, &out)) {
    return Fail{kRcEncryptFailed, OpenSslErrorText("encryption failed")};
  }
  if (method == CipherMethod::kAes256Gcm) {
    const std::size_t at = out.size();
    out.resize(at + kGcmTagSize);
    if (EVP_CIPHER_CTX_ctrl(context.value.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagSize,
                            Bytes(out) + at) != 1) {
      return Fail{kRcEncryptFailed, OpenSslErrorText("no tag")};
    }
  }
  return Ok(std::move(out));
}

TextResult SymmetricDecrypt(CipherMethod method, std::string_view key, std::string_view sealed) {
  if (key.size() != CipherKeySize(method)) {
    return Fail{kRcBadSymmetricKey,
                "the key must be " + std::to_string(CipherKeySize(method)) + " bytes"};
  }
  const bool gcm = method == CipherMethod::kAes256Gcm;
  const std::size_t ivSize = IvSize(method);
  const std::size_t tagSize = gcm ? kGcmTagSize : 0;
  // CBC needs at least one whole block after the IV.
  if (sealed.size() < ivSize + tagSize + (gcm ? 0 : 16) || (!gcm && (sealed.size() % 16) != 0)) {
    return Fail{kRcCiphertextMalformed, "too short or not whole blocks"};
  }
  std::string_view iv = sealed.substr(0, ivSize);
  std::string_view body = sealed.substr(ivSize, sealed.size() - ivSize - tagSize);
  CryptoResult<EvpCipherCtxPtr> context = Start(method, key, iv, false);
  if (!context.ok()) return PassOn(std::move(context));
  if (gcm) {
    std::string tag(sealed.substr(sealed.size() - tagSize));
    if (EVP_CIPHER_CTX_ctrl(context.value.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, Bytes(tag)) !=
        1) {
      return Fail{kRcDecryptFailed, OpenSslErrorText("tag not accepted")};
    }
  }
  std::string out;
  if (!Update(context.value.get(), body, &out)) {
    DropOpenSslErrors();
    return Fail{kRcDecryptFailed, gcm ? "authentication failed: wrong key or changed ciphertext"
                                      : "bad padding: wrong key or changed ciphertext"};
  }
  return Ok(std::move(out));
}

}  // namespace tarsel::server
