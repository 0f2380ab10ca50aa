// The token's own rate: signatures made straight through the PKCS#11
// module, with no server and no OpenSSL engine between, each thread in a
// session of its own, with the mechanism and input the engine hands the
// token for SOF_SignData.
#ifndef TARSEL_BENCH_TOKEN_SIGNER_H
#define TARSEL_BENCH_TOKEN_SIGNER_H

#include <memory>
#include <string>

namespace tarsel::bench {

class TokenSigner {
 public:
  // The private key a data directory's `uriFile` names (its module, token,
  // id and PIN file), for `keyType` "rsa" or "ec". Throws when the module
  // does not load, the login fails or the token lacks the key.
  TokenSigner(const std::string& uriFile, const std::string& keyType);
  ~TokenSigner();
  TokenSigner(const TokenSigner&) = delete;
  TokenSigner& operator=(const TokenSigner&) = delete;

  // Which object of the key the threads sign with: the token's own, or
  // each session's copy of it, read once a signature in the original as
  // tarsel-server does.
  enum class KeyObject { kTokenObject, kSessionCopy };

  // C_SignInit and C_Sign in turn from `threads` threads for `seconds`:
  // signatures a second. Throws when a call fails.
  double SignRate(unsigned threads, double seconds,
                  KeyObject object = KeyObject::kTokenObject) const;

 private:
  struct Module;
  std::unique_ptr<Module> module_;
};

}  // namespace tarsel::bench

#endif
