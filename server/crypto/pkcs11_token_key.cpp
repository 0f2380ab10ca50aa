// OpenSSL 3.0 reaches a key it does not hold only through the RSA_METHOD and
// EC_KEY_METHOD it deprecates (Debian 12 packages no pkcs11 provider), so
// this file alone is built without the deprecation warning (CMakeLists.txt).
#include "crypto/pkcs11_token_key.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "metrics.h"

namespace tarsel::server {
namespace {

// What an RSA or EC_KEY object carries in place of a private key: the token and the number AddKey
// gave the key. It hangs on the object as ex data, where the signing and decrypting callbacks pick
// it up. Its shared_ptr keeps the token alive as long as an OpenSSL key still uses it.
struct KeyInToken {
  std::shared_ptr<Pkcs11Token> token;
  std::size_t key;
};

// Once the index exists, OpenSSL calls this for each RSA or EC_KEY it frees, with null data for
// those that carry no KeyInToken; deleting null does nothing.
void ForgetKey(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<KeyInToken*>(data);
}

// Allocated once per process, since another RSA_get_ex_new_index would give a different slot.
// OpenSSL numbers RSA and EC_KEY slots apart, so this index and EcIndex are not interchangeable.
int RsaIndex() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetKey);
  return index;
}

int EcIndex() {
  static const int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, ForgetKey);
  return index;
}

// The token's answer goes on OpenSSL's queue under a library of its own,
// so that the operation's failure text names it (OpenSSL prints a reason's
// registered text, not the data raised with it).
void RaiseTokenError(CK_RV rv) {
  struct ReasonText {
    std::string text;
    ERR_STRING_DATA entries[3];
  };
  static std::mutex lock;
  // OpenSSL keeps pointers into these for the process: one per code seen.
  static auto* const texts = new std::map<int, ReasonText>;
  static const int library = ERR_get_next_error_library();
  // The standard's codes fit below OpenSSL's reason flags; a vendor's does
  // not, and they all share one reason.
  constexpr int kVendorReason = 0xFFFF;
  // CKR_BUFFER_TOO_SMALL, 0x150, fits and becomes reason 336; CKR_VENDOR_DEFINED, 0x80000000, does
  // not and becomes 0xFFFF.
  const bool fits = rv < static_cast<CK_RV>(kVendorReason);
  const int reason = fits ? static_cast<int>(rv) : kVendorReason;
  {
    std::lock_guard<std::mutex> hold(lock);
    // Only the first appearance of a code registers it. A std::map never moves its nodes, so the
    // entries and text.c_str() keep their addresses as more codes arrive; a vector that grew would
    // break the pointers OpenSSL holds.
    const auto [entry, fresh] = texts->try_emplace(reason);
    if (fresh) {
      ReasonText& named = entry->second;
      named.text = fits ? ReturnValueText(rv) : "a code of the module's vendor";
      named.entries[0] = {ERR_PACK(library, 0, 0), "PKCS#11 token"};
      named.entries[1] = {ERR_PACK(library, 0, reason), named.text.c_str()};
      named.entries[2] = {0, nullptr};
      ERR_load_strings(library, named.entries);
    }
  }
  ERR_raise(library, reason);
}

// Returns the number of bytes written to `to`, or -1 with an error raised, as OpenSSL expects of
// its RSA callbacks. `to` must have room for capacity bytes, since the token may fill them all.
int Run(const KeyInToken* in, Pkcs11Token::Operation operation, CK_MECHANISM_TYPE mechanism,
        const unsigned char* from, int length, std::size_t capacity, unsigned char* to) {
  if (in == nullptr) {
    RaiseTokenError(CKR_KEY_HANDLE_INVALID);
    return -1;
  }
  std::string out;
  const CK_RV rv = in->token->Run(
      operation, in->key, mechanism,
      {reinterpret_cast<const char*>(from), static_cast<std::size_t>(length)}, capacity, &out);
  if (rv != CKR_OK) {
    CountTokenFailure();
    RaiseTokenError(rv);
    return -1;
  }
  std::memcpy(to, out.data(), out.size());
  // A decryption's plaintext leaves no copy behind.
  OPENSSL_cleanse(out.data(), out.size());
  return static_cast<int>(out.size());
}

// With PKCS#1 the token adds the padding but hashes nothing: for a signature, OpenSSL passes in
// the finished DigestInfo. Other paddings are refused before the token is asked.
bool RsaMechanism(int padding, CK_MECHANISM_TYPE* mechanism) {
  // OpenSSL pads OAEP and PSS itself around a raw operation.
  if (padding == RSA_PKCS1_PADDING) {
    *mechanism = CKM_RSA_PKCS;
  } else if (padding == RSA_NO_PADDING) {
    *mechanism = CKM_RSA_X_509;
  } else {
    RaiseTokenError(CKR_MECHANISM_INVALID);
    return false;
  }
  return true;
}

int RsaRun(Pkcs11Token::Operation operation, int length, const unsigned char* from,
           unsigned char* to, RSA* rsa, int padding) {
  CK_MECHANISM_TYPE mechanism = 0;
  if (!RsaMechanism(padding, &mechanism)) return -1;
  return Run(static_cast<const KeyInToken*>(RSA_get_ex_data(rsa, RsaIndex())), operation, mechanism,
             from, length, static_cast<std::size_t>(RSA_size(rsa)), to);
}

int RsaSign(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return RsaRun(Pkcs11Token::Operation::kSign, length, from, to, rsa, padding);
}

int RsaDecrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return RsaRun(Pkcs11Token::Operation::kDecrypt, length, from, to, rsa, padding);
}

// A copy of OpenSSL's own method with only the two private-key operations replaced, so verifying
// and encrypting stay in OpenSSL and need no token. Signing is installed as priv_enc, OpenSSL's
// name for that operation. The method is made once and kept for the process; if the copy failed,
// MakeRsaKey finds the null.
const RSA_METHOD* TokenRsaMethod() {
  static RSA_METHOD* const method = [] {
    RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (made != nullptr) {
      RSA_meth_set1_name(made, "tarsel PKCS#11 token");
      RSA_meth_set_priv_enc(made, RsaSign);
      RSA_meth_set_priv_dec(made, RsaDecrypt);
    }
    return made;
  }();
  return method;
}

ECDSA_SIG* EcSign(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*,
                  EC_KEY* ec) {
  // CKM_ECDSA answers r and s side by side, each as long as the group's order: for P-256, (256 +
  // 7) / 8 = 32, so raw has 64 bytes, r in the first 32 and s in the last.
  const std::size_t half = (EC_GROUP_order_bits(EC_KEY_get0_group(ec)) + 7) / 8;
  std::string raw(2 * half, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
  const int made = Run(static_cast<const KeyInToken*>(EC_KEY_get_ex_data(ec, EcIndex())),
                       Pkcs11Token::Operation::kSign, CKM_ECDSA, digest, length, raw.size(), bytes);
  // Catches both the -1 of a failure and a signature of another length, which could not be split
  // in halves.
  if (made != static_cast<int>(raw.size())) return nullptr;
  ECDSA_SIG* signature = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(bytes + half, static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds; until then they are freed here, and
  // freeing null is allowed.
  if (signature == nullptr || r == nullptr || s == nullptr ||
      ECDSA_SIG_set0(signature, r, s) != 1) {
    ECDSA_SIG_free(signature);
    BN_free(r);
    BN_free(s);
    return nullptr;
  }
  return signature;
}

const EC_KEY_METHOD* TokenEcMethod() {
  static EC_KEY_METHOD* const method = [] {
    EC_KEY_METHOD* made = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (made != nullptr) {
      int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*,
                  const BIGNUM*, EC_KEY*) = nullptr;
      // EC_KEY_METHOD_set_sign sets all three callbacks at once, so the default sign is fetched
      // and passed in again; a null there would remove it.
      EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, nullptr, nullptr);
      // The default sign encodes what sign_sig makes; no nonce is set up here.
      EC_KEY_METHOD_set_sign(made, sign, nullptr, EcSign);
    }
    return made;
  }();
  return method;
}

BIGNUM* ToNumber(const std::string& bytes) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), nullptr);
}

CryptoResult<EvpPkeyPtr> MakeRsaKey(const std::shared_ptr<Pkcs11Token>& token, std::size_t key) {
  TextResult modulus = token->ReadAttribute(key, CKO_PRIVATE_KEY, CKA_MODULUS);
  if (!modulus.ok()) return PassOn(std::move(modulus));
  TextResult exponent = token->ReadAttribute(key, CKO_PRIVATE_KEY, CKA_PUBLIC_EXPONENT);
  if (!exponent.ok()) return PassOn(std::move(exponent));
  RSA* rsa = RSA_new();
  BIGNUM* n = ToNumber(modulus.value);
  BIGNUM* e = ToNumber(exponent.value);
  EvpPkeyPtr made(EVP_PKEY_new());
  // The key gets n and e but a null private exponent, which stays in the token. RSA_set0_key owns
  // the numbers only after it succeeds, and it is the last test, so in this branch all three
  // objects are still to be freed.
  if (rsa == nullptr || n == nullptr || e == nullptr || TokenRsaMethod() == nullptr ||
      RSA_set0_key(rsa, n, e, nullptr) != 1) {
    BN_free(n);
    BN_free(e);
    RSA_free(rsa);
    return Fail(OpenSslErrorText("cannot make the RSA key of token '" + token->label() + "'"));
  }
  auto* in = new KeyInToken{token, key};
  // Once RSA_set_ex_data succeeds, rsa owns `in`, and RSA_free deletes it through ForgetKey. That
  // is why this branch deletes it by hand and the next one does not.
  if (RSA_set_method(rsa, TokenRsaMethod()) != 1 || RSA_set_ex_data(rsa, RsaIndex(), in) != 1) {
    delete in;
    RSA_free(rsa);
    return Fail(OpenSslErrorText("cannot make the RSA key of token '" + token->label() + "'"));
  }
  if (!made || EVP_PKEY_assign_RSA(made.get(), rsa) != 1) {
    RSA_free(rsa);
    return Fail(OpenSslErrorText("cannot make the RSA key of token '" + token->label() + "'"));
  }
  return Ok(std::move(made));
}

// The point comes from the public object, as a PKCS#11 private EC key has no CKA_EC_POINT, so the
// token must also hold a public object with the same id.
CryptoResult<EvpPkeyPtr> MakeEcKey(const std::shared_ptr<Pkcs11Token>& token, std::size_t key) {
  TextResult parameters = token->ReadAttribute(key, CKO_PRIVATE_KEY, CKA_EC_PARAMS);
  if (!parameters.ok()) return PassOn(std::move(parameters));
  TextResult point = token->ReadAttribute(key, CKO_PUBLIC_KEY, CKA_EC_POINT);
  if (!point.ok()) return PassOn(std::move(point));
  const auto* p = reinterpret_cast<const unsigned char*>(parameters.value.data());
  EC_GROUP* group = d2i_ECPKParameters(nullptr, &p, static_cast<long>(parameters.value.size()));
  // CKA_EC_POINT is the point in a DER OCTET STRING.
  const auto* q = reinterpret_cast<const unsigned char*>(point.value.data());
  ASN1_OCTET_STRING* octets =
      d2i_ASN1_OCTET_STRING(nullptr, &q, static_cast<long>(point.value.size()));
  EC_KEY* ec = EC_KEY_new();
  EC_POINT* pub = group != nullptr ? EC_POINT_new(group) : nullptr;
  auto* in = new KeyInToken{token, key};
  EvpPkeyPtr made(EVP_PKEY_new());
  // The chain stops at the first failure, and attaching `in` comes last: when good is false, `in`
  // is not attached and is still to be deleted below.
  bool good =
      ec != nullptr && pub != nullptr && octets != nullptr && made && TokenEcMethod() != nullptr &&
      EC_KEY_set_method(ec, TokenEcMethod()) == 1 && EC_KEY_set_group(ec, group) == 1 &&
      EC_POINT_oct2point(group, pub, ASN1_STRING_get0_data(octets),
                         static_cast<std::size_t>(ASN1_STRING_length(octets)), nullptr) == 1 &&
      EC_KEY_set_public_key(ec, pub) == 1 && EC_KEY_set_ex_data(ec, EcIndex(), in) == 1;
  // Ownership moves in two steps: ec now holds `in`, and made holds ec once it is assigned.
  // Setting the pointers to null keeps the cleanup below from freeing them twice; group and pub
  // are freed either way, because ec has copies.
  if (good) {
    in = nullptr;
    good = EVP_PKEY_assign_EC_KEY(made.get(), ec) == 1;
    if (good) ec = nullptr;
  }
  delete in;
  EC_KEY_free(ec);
  EC_POINT_free(pub);
  ASN1_OCTET_STRING_free(octets);
  EC_GROUP_free(group);
  if (!good) {
    return Fail(OpenSslErrorText("cannot make the EC key of token '" + token->label() + "'"));
  }
  return Ok(std::move(made));
}

}  // namespace

CryptoResult<EvpPkeyPtr> MakeTokenKey(std::shared_ptr<Pkcs11Token> token, std::size_t key) {
  TextResult type = token->ReadAttribute(key, CKO_PRIVATE_KEY, CKA_KEY_TYPE);
  if (!type.ok()) return PassOn(std::move(type));
  // The token gives the type as the raw bytes of a CK_KEY_TYPE. An answer of any other size leaves
  // CKK_VENDOR_DEFINED, which ends in the failure below.
  CK_KEY_TYPE keyType = CKK_VENDOR_DEFINED;
  if (type.value.size() == sizeof keyType) {
    std::memcpy(&keyType, type.value.data(), sizeof keyType);
  }
  if (keyType == CKK_RSA) return MakeRsaKey(token, key);
  if (keyType == CKK_EC) return MakeEcKey(token, key);
  return Fail("token '" + token->label() + "' holds a key that is neither RSA nor EC");
}

}  // namespace tarsel::server
