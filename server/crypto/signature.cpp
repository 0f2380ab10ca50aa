#include "crypto/signature.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <memory>

#include "crypto/sm2_identifier.h"
#include "result_codes.h"

namespace tarsel::server {

bool StartSigningContext(EVP_PKEY* key, SignMethod method, bool sign, SigningContext* context) {
  context->digest.reset(EVP_MD_CTX_new());
  if (!context->digest) return false;
  const bool sm2 = method == SignMethod::kSm3WithSm2;
  EVP_PKEY_CTX* raw = nullptr;
  if (sm2) {
    // The identifier must be in place before the digest starts.
    context->keyContext.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context->keyContext ||
        EVP_PKEY_CTX_set1_id(context->keyContext.get(), kSm2Id, kSm2IdLength) <= 0) {
      return false;
    }
    EVP_MD_CTX_set_pkey_ctx(context->digest.get(), context->keyContext.get());
  }
  const EVP_MD* digest = sm2 ? EVP_sm3() : EVP_sha256();
  const int started = sign
                          ? EVP_DigestSignInit(context->digest.get(), &raw, digest, nullptr, key)
                          : EVP_DigestVerifyInit(context->digest.get(), &raw, digest, nullptr, key);
  if (started != 1) return false;
  return method != SignMethod::kSha256WithRsa ||
         EVP_PKEY_CTX_set_rsa_padding(raw, RSA_PKCS1_PADDING) > 0;
}

namespace {

// The signing context this thread set up last, copied for each signature:
// setting one up looks the algorithms and the key's provider data up under
// locks that every thread shares. It holds a reference to its key, so no
// other key can come to have that address while it is kept, and signs with
// the thread's own copy of it: an RSA key blinds with one set of values per
// key for the thread that used it first, and every other thread shares a
// second set under a lock. A key that no provider holds (one in a
// token) is used as it is: its private half is not here to copy, and the
// token blinds for itself.
struct PreparedSigning {
  EvpPkeyPtr key;
  EvpPkeyPtr copy;
  SignMethod method;
  SigningContext context;
};

// Null with `code` set when the key cannot sign by the method or the
// context cannot be set up.
const EVP_MD_CTX* PreparedFor(EVP_PKEY* key, SignMethod method, int* code) {
  thread_local std::unique_ptr<PreparedSigning> prepared;
  if (prepared && prepared->key.get() == key && prepared->method == method) {
    return prepared->context.digest.get();
  }
  prepared.reset();
  if (!KeyFitsSignMethod(key, method)) {
    *code = kRcSignMethodNotForKey;
    return nullptr;
  }
  *code = kRcSignFailed;
  auto fresh = std::make_unique<PreparedSigning>();
  if (EVP_PKEY_up_ref(key) != 1) return nullptr;
  fresh->key.reset(key);
  if (EVP_PKEY_get0_provider(key) != nullptr) {
    fresh->copy.reset(EVP_PKEY_dup(key));
  } else if (EVP_PKEY_up_ref(key) == 1) {
    fresh->copy.reset(key);
  }
  fresh->method = method;
  if (!fresh->copy || !StartSigningContext(fresh->copy.get(), method, true, &fresh->context)) {
    return nullptr;
  }
  prepared = std::move(fresh);
  return prepared->context.digest.get();
}

}  // namespace

SignMethod DefaultSignMethod(KeyType keyType) {
  switch (keyType) {
    case KeyType::kEc:
      return SignMethod::kSha256WithEcdsa;
    case KeyType::kSm2:
      return SignMethod::kSm3WithSm2;
    default:
      return SignMethod::kSha256WithRsa;
  }
}

// By what the key is, not by KeyTypeOf, which takes any other key for RSA.
bool KeyFitsSignMethod(const EVP_PKEY* key, SignMethod method) {
  switch (method) {
    case SignMethod::kSha256WithRsa:
      return EVP_PKEY_is_a(key, "RSA");
    case SignMethod::kSha256WithEcdsa:
      return EVP_PKEY_is_a(key, "EC") && !IsSm2Key(key);
    case SignMethod::kSm3WithSm2:
      return IsSm2Key(key);
  }
  return false;
}

PieceSigner::PieceSigner(EVP_PKEY* key, SignMethod method) : key_(key) {
  const EVP_MD_CTX* prepared = PreparedFor(key, method, &code_);
  if (code_ == kRcSignMethodNotForKey) return;
  digest_.reset(EVP_MD_CTX_new());
  if (prepared == nullptr || !digest_ || EVP_MD_CTX_copy_ex(digest_.get(), prepared) != 1) {
    code_ = kRcSignFailed;
    reason_ = OpenSslErrorText("cannot start signing");
    return;
  }
  code_ = kRcOk;
  // The copy signs once: without this flag OpenSSL copies it again to sign.
  EVP_MD_CTX_set_flags(digest_.get(), EVP_MD_CTX_FLAG_FINALISE);
}

void PieceSigner::Add(std::string_view piece) {
  if (code_ != kRcOk || piece.empty()) return;
  if (EVP_DigestSignUpdate(digest_.get(), piece.data(), piece.size()) != 1) {
    code_ = kRcSignFailed;
    reason_ = OpenSslErrorText("signing failed");
  }
}

TextResult PieceSigner::Finish() {
  if (code_ != kRcOk) return Fail{code_, reason_};
  std::string out(static_cast<std::size_t>(EVP_PKEY_get_size(key_)), '\0');
  size_t length = out.size();
  if (EVP_DigestSignFinal(digest_.get(), reinterpret_cast<unsigned char*>(out.data()), &length) !=
      1) {
    return Fail{kRcSignFailed, OpenSslErrorText("signing failed")};
  }
  out.resize(length);
  return Ok(std::move(out));
}

TextResult SignBytes(EVP_PKEY* key, SignMethod method, std::string_view data) {
  PieceSigner signer(key, method);
  signer.Add(data);
  return signer.Finish();
}

TextResult VerifyBytes(EVP_PKEY* publicKey, SignMethod method, std::string_view data,
                       std::string_view signature) {
  if (!KeyFitsSignMethod(publicKey, method)) return Fail{kRcSignMethodNotForKey, {}};
  SigningContext context;
  if (!StartSigningContext(publicKey, method, false, &context)) {
    return Fail{kRcInternal, OpenSslErrorText("cannot start verifying")};
  }
  const int verified = EVP_DigestVerify(
      context.digest.get(), reinterpret_cast<const unsigned char*>(signature.data()),
      signature.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Drop what a malformed signature left in the queue; the code says it.
  DropOpenSslErrors();
  if (verified != 1) return Fail{kRcSignatureMismatch, {}};
  return Ok();
}

}  // namespace tarsel::server
