/*
 * Encrypts and decrypts short data directly with an RSA or SM2 key through OpenSSL's EVP
 * interface. Both directions turn away EC keys, start a context, set the padding and make the same
 * two-pass call; sharing the padding step is what lets one undo the other. Failures come back as
 * result codes, to which encryption adds OpenSSL's detail and decryption a fixed text.
 */
#include "crypto/public_key_cipher.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto/keys.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

// Must run after the encrypt or decrypt init, since the padding belongs to a started operation.
// Both sides have to use the same hashes; with a 2048-bit key, SHA-256 leaves 256 - 2 * 32 - 2 =
// 190 bytes for the plaintext.
bool SetPadding(EVP_PKEY_CTX* context, const EVP_PKEY* key) {
  if (KeyTypeOf(key) != KeyType::kRsa) return true;
  return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) > 0;
}

using Operation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

bool Run(EVP_PKEY_CTX* context, Operation operation, std::string_view input, std::string* output) {
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  size_t length = 0;
  // The first call only asks for the size, which may be more than is used: a 2048-bit RSA
  // decryption can ask for 256 bytes and yield 20, hence the resize after the second.
  if (operation(context, nullptr, &length, in, input.size()) != 1) return false;
  std::string out(length, '\0');
  if (operation(context, reinterpret_cast<unsigned char*>(out.data()), &length, in, input.size()) !=
      1) {
    return false;
  }
  out.resize(length);
  *output = std::move(out);
  return true;
}

}  // namespace

TextResult PublicKeyEncrypt(EVP_PKEY* publicKey, std::string_view plaintext) {
  if (KeyTypeOf(publicKey) == KeyType::kEc) {
    return Fail{kRcKeyCannotEncrypt, "an EC key signs and agrees keys; it does not encrypt"};
  }
  // RSA and SM2 are what the server decrypts; any other key (DSA, Ed25519)
  // cannot encrypt at all.
  if (!EVP_PKEY_is_a(publicKey, "RSA") && !IsSm2Key(publicKey)) {
    // The name may be null, which must not reach the string concatenation.
    const char* name = EVP_PKEY_get0_type_name(publicKey);
    return Fail{kRcKeyCannotEncrypt,
                std::string("key type ") + (name != nullptr ? name : "?") + " does not encrypt"};
  }
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr));
  std::string ciphertext;
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      !SetPadding(context.get(), publicKey) ||
      !Run(context.get(), EVP_PKEY_encrypt, plaintext, &ciphertext)) {
    return Fail{kRcPubKeyEncryptFailed,
                OpenSslErrorText("encryption failed (data too long for the key?)")};
  }
  return Ok(std::move(ciphertext));
}

TextResult PrivateKeyDecrypt(EVP_PKEY* key, std::string_view ciphertext) {
  if (KeyTypeOf(key) == KeyType::kEc) {
    return Fail{kRcKeyCannotEncrypt,
                "the server's encryption key is an EC key, which does not decrypt"};
  }
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::string plaintext;
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 || !SetPadding(context.get(), key) ||
      !Run(context.get(), EVP_PKEY_decrypt, ciphertext, &plaintext)) {
    // The queue's detail could help an oracle; the code alone is enough.
    DropOpenSslErrors();
    return Fail{kRcPriKeyDecryptFailed, "the ciphertext does not decrypt with the server's key"};
  }
  return Ok(std::move(plaintext));
}

}  // namespace tarsel::server
