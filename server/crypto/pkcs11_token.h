// A token that holds the server's keys while it serves. Requests take
// sessions from a pool, so that they never wait on each other while the
// token works, and sign or decrypt with the session's own copy of the key,
// when the token lets it copy the key. When the token is lost (removed, reset, its sessions closed
// or logged out), the next request opens a session again, logs in with the
// PIN and finds the keys anew by their ids; until that succeeds, requests
// fail at once, and the token is tried at most once per kRetryInterval. A
// token that its module no longer lists is looked for once more after the
// module is started again.
#ifndef TARSEL_SERVER_CRYPTO_PKCS11_TOKEN_H
#define TARSEL_SERVER_CRYPTO_PKCS11_TOKEN_H

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/pkcs11_module.h"
#include "crypto/result.h"

namespace tarsel::server {

// Whether `rv` says the token, its session, its login or its objects'
// handles are gone, which a new session and login may mend.
bool MeansTokenLost(CK_RV rv);

class Pkcs11Token {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{1000};
  enum class Operation { kSign, kDecrypt };

  // Finds the token by its label and logs in, or names why it cannot.
  static CryptoResult<std::shared_ptr<Pkcs11Token>> Open(std::shared_ptr<Pkcs11Module> module,
                                                         const std::string& label,
                                                         const std::string& pin);
  ~Pkcs11Token();
  Pkcs11Token(const Pkcs11Token&) = delete;
  Pkcs11Token& operator=(const Pkcs11Token&) = delete;

  const std::string& label() const { return label_; }

  // Before serving: the private key of this CKA_ID, named by the number
  // answered from then on; a failure when the token holds none.
  CryptoResult<std::size_t> AddKey(const std::string& id);
  // Before serving: one attribute of the key's private object, or of the
  // public object beside it.
  TextResult ReadAttribute(std::size_t key, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type);

  // Signs or decrypts `in` with the key by `mechanism`, into at most
  // `capacity` bytes: CKR_OK, or the token's answer (while the token is
  // lost, the last one it gave).
  CK_RV Run(Operation operation, std::size_t key, CK_MECHANISM_TYPE mechanism, std::string_view in,
            std::size_t capacity, std::string* out);

 private:
  struct PooledSession {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    // By key: its copy in this session, the token's object when the token
    // copies none, CK_INVALID_HANDLE before its first use here.
    std::vector<CK_OBJECT_HANDLE> keys;
  };
  struct Lease {
    PooledSession session;
    unsigned generation = 0;
  };
  Pkcs11Token(std::shared_ptr<Pkcs11Module> module, std::string label, std::string pin);
  bool Take(Lease* lease, CK_RV* rv);
  void Give(Lease lease, CK_RV rv);
  // The object to run the key with in this session: CKR_OK, or the answer
  // that says the token is lost.
  CK_RV KeyInSession(PooledSession* session, std::size_t key, CK_OBJECT_HANDLE* object);
  CK_RV FindObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, const std::string& id,
                   CK_OBJECT_HANDLE* object) const;
  // A new session, login and key handles: CKR_OK, or why not while the
  // token is not back or was tried less than kRetryInterval ago.
  CK_RV Reopen();
  CK_RV OpenAgain(CK_SLOT_ID* slot, CK_SESSION_HANDLE* session,
                  std::vector<CK_OBJECT_HANDLE>* objects);
  // Marks the token lost when `rv` says so of a session of this generation.
  CK_RV Lost(CK_RV rv, unsigned generation);
  Fail Refusal(const std::string& what, CK_RV rv) const;

  struct Key {
    std::string id;
    std::atomic<CK_OBJECT_HANDLE> object{CK_INVALID_HANDLE};
  };

  const std::shared_ptr<Pkcs11Module> module_;
  CK_FUNCTION_LIST* const functions_;
  const std::string label_;
  std::string pin_;
  std::vector<std::unique_ptr<Key>> keys_;

  std::mutex poolLock_;  // held only to take or give back a session
  CK_SLOT_ID slot_ = 0;
  std::vector<PooledSession> idle_;
  unsigned generation_ = 0;

  std::atomic<bool> lost_{false};
  std::mutex reopenLock_;
  std::chrono::steady_clock::time_point lastReopen_{};
  std::atomic<CK_RV> lastFailure_{CKR_OK};
};

}  // namespace tarsel::server

#endif
