// Raw signatures over bytes, by the connection's sign method.
#ifndef TARSEL_SERVER_CRYPTO_SIGNATURE_H
#define TARSEL_SERVER_CRYPTO_SIGNATURE_H

#include <string>
#include <string_view>

#include "crypto/keys.h"
#include "crypto/result.h"
#include "names.h"

namespace tarsel::server {

enum class SignMethod { kSha256WithRsa, kSha256WithEcdsa, kSm3WithSm2 };

inline constexpr Named<SignMethod> kSignMethods[] = {
    {SignMethod::kSha256WithRsa, "SHA256withRSA"},
    {SignMethod::kSha256WithEcdsa, "SHA256withECDSA"},
    {SignMethod::kSm3WithSm2, "SM3withSM2"},
};
SignMethod DefaultSignMethod(KeyType keyType);
bool KeyFitsSignMethod(const EVP_PKEY* key, SignMethod method);

// A digest context set up for signing or verifying with `key`. An SM2 key
// context is set on the digest context by the caller's hand and is not
// freed by it, so it is kept here and outlives it.
struct SigningContext {
  EvpPkeyCtxPtr keyContext;
  EvpMdCtxPtr digest;
};
// SM2 contexts carry the standard identifier kSm2Id.
bool StartSigningContext(EVP_PKEY* key, SignMethod method, bool sign, SigningContext* context);

// A signature over bytes that come in pieces, the same as SignBytes over them
// all: a file is signed as it arrives and never held.
class PieceSigner {
 public:
  PieceSigner(EVP_PKEY* key, SignMethod method);
  void Add(std::string_view piece);
  // The signature's bytes; kRcSignMethodNotForKey, kRcSignFailed.
  TextResult Finish();

 private:
  EVP_PKEY* key_;
  EvpMdCtxPtr digest_;
  // Why signing cannot go on; kRcOk while it can.
  int code_ = kRcOk;
  std::string reason_;
};

// PKCS#1 v1.5 for RSA, DER ECDSA-Sig-Value for ECDSA and SM2; SM2 uses the
// default distinguishing identifier 1234567812345678.
// The signature's bytes; kRcSignMethodNotForKey, kRcSignFailed.
TextResult SignBytes(EVP_PKEY* key, SignMethod method, std::string_view data);
// kRcSignMethodNotForKey, kRcSignatureMismatch, kRcInternal.
TextResult VerifyBytes(EVP_PKEY* publicKey, SignMethod method, std::string_view data,
                       std::string_view signature);

}  // namespace tarsel::server

#endif
