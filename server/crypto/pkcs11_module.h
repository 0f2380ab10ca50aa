// A PKCS#11 module loaded from its library: its function list, and the
// steps both init and serve take to reach a token by its label and log in.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_MODULE_H
#define TARSEL_SERVER_CRYPTO_PKCS11_MODULE_H

#include <p11-kit/pkcs11.h>

#include <memory>
#include <shared_mutex>
#include <string>

#include "crypto/result.h"

namespace tarsel::server {

// CKR_... by name for the values a refusal or a log names, hex otherwise.
std::string ReturnValueText(CK_RV rv);

class Pkcs11Module {
 public:
  // Loads and initialises the module, or names why it cannot.
  static CryptoResult<std::unique_ptr<Pkcs11Module>> Load(const std::string& path);
  // Finalises the module if this load initialised it, then unloads it.
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  CK_FUNCTION_LIST* functions() const { return functions_; }
  // Held shared by every call into the module, and alone by Restart: a
  // module need not take C_Finalize while other calls run.
  std::shared_mutex& calls() { return calls_; }
  // Finalises and initialises the module again, when this load started it:
  // some modules (SoftHSM2) find a token that came back only then. True
  // when the module runs afterwards.
  bool Restart();

  // The slot that holds the token of this label now, or a failure naming
  // the labels it saw.
  CryptoResult<CK_SLOT_ID> FindToken(const std::string& label) const;
  // A new session on the token, logged in as its user (a session of a token
  // already logged in to counts too); `*rv` is the module's answer, which a
  // failure's reason names.
  CryptoResult<CK_SESSION_HANDLE> OpenUserSession(CK_SLOT_ID slot, const std::string& label,
                                                  const std::string& pin, CK_RV* rv) const;

 private:
  Pkcs11Module() = default;
  std::string path_;
  void* library_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
  bool initialised_ = false;
  bool started_ = false;
  std::shared_mutex calls_;
};

}  // namespace tarsel::server

#endif
