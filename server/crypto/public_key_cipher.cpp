#include "crypto/public_key_cipher.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "crypto/keys.h"
#include "result_codes.h"

namespace tarsel::server {
namespace {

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

int PublicKeyEncrypt(EVP_PKEY* publicKey, std::string_view plaintext, std::string* ciphertext,
                     std::string* reason) {
  if (KeyTypeOf(publicKey) == KeyType::kEc) {
    *reason = "an EC key signs and agrees keys; it does not encrypt";
    return kRcKeyCannotEncrypt;
  }
  // RSA and SM2 are what the server decrypts; any other key (DSA, Ed25519)
  // cannot encrypt at all.
  if (!EVP_PKEY_is_a(publicKey, "RSA") && !IsSm2Key(publicKey)) {
    const char* name = EVP_PKEY_get0_type_name(publicKey);
    *reason = std::string("key type ") + (name != nullptr ? name : "?") + " does not encrypt";
    return kRcKeyCannotEncrypt;
  }
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr));
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      !SetPadding(context.get(), publicKey) ||
      !Run(context.get(), EVP_PKEY_encrypt, plaintext, ciphertext)) {
    *reason = OpenSslErrorText("encryption failed (data too long for the key?)");
    return kRcPubKeyEncryptFailed;
  }
  return kRcOk;
}

int PrivateKeyDecrypt(EVP_PKEY* key, std::string_view ciphertext, std::string* plaintext,
                      std::string* reason) {
  if (KeyTypeOf(key) == KeyType::kEc) {
    *reason = "the server's encryption key is an EC key, which does not decrypt";
    return kRcKeyCannotEncrypt;
  }
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 || !SetPadding(context.get(), key) ||
      !Run(context.get(), EVP_PKEY_decrypt, ciphertext, plaintext)) {
    // The queue's detail could help an oracle; the code alone is enough.
    ERR_clear_error();
    *reason = "the ciphertext does not decrypt with the server's key";
    return kRcPriKeyDecryptFailed;
  }
  return kRcOk;
}

}  // namespace tarsel::server
