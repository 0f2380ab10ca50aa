/*
 * Signs and decrypts with keys held in a PKCS#11 token, and recovers when the token goes away. Run
 * borrows a session with Take, gets a key handle from KeyInSession, does the operation, hands the
 * session back with Give and passes a failure to Lost. Lost may set lost_, which sends the next
 * Run through Reopen first. generation_ goes up with each attempt to reopen, so that sessions and
 * errors from before it can be told apart. poolLock_ guards slot_, idle_ and generation_ once
 * requests run, and reopenLock_ lets one thread reopen at a time.
 */
#include "crypto/pkcs11_token.h"

#include <openssl/crypto.h>

#include <utility>

#include "request_log.h"

namespace tarsel::server {

bool MeansTokenLost(CK_RV rv) {
  switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_KEY_HANDLE_INVALID:
      return true;
    default:
      return false;
  }
}

CryptoResult<std::shared_ptr<Pkcs11Token>> Pkcs11Token::Open(std::shared_ptr<Pkcs11Module> module,
                                                             const std::string& label,
                                                             const std::string& pin) {
  std::shared_ptr<Pkcs11Token> token(new Pkcs11Token(std::move(module), label, pin));
  CryptoResult<CK_SLOT_ID> slot = token->module_->FindToken(label);
  if (!slot.ok()) return PassOn(std::move(slot));
  token->slot_ = slot.value;
  CK_RV rv = CKR_OK;
  CryptoResult<CK_SESSION_HANDLE> session =
      token->module_->OpenUserSession(token->slot_, label, pin, &rv);
  if (!session.ok()) return PassOn(std::move(session));
  token->idle_.push_back({session.value, {}});
  return Ok(std::move(token));
}

Pkcs11Token::Pkcs11Token(std::shared_ptr<Pkcs11Module> module, std::string label, std::string pin)
    : module_(std::move(module)),
      functions_(module_->functions()),
      label_(std::move(label)),
      pin_(std::move(pin)) {}

Pkcs11Token::~Pkcs11Token() {
  for (const PooledSession& session : idle_) functions_->C_CloseSession(session.handle);
  // OPENSSL_cleanse is not optimised away, as a plain overwrite of memory about to be freed may
  // be. The PIN is kept until here because OpenAgain logs in with it.
  OPENSSL_cleanse(pin_.data(), pin_.size());
}

Fail Pkcs11Token::Refusal(const std::string& what, CK_RV rv) const {
  return Fail("token '" + label_ + "': " + what + " (" + ReturnValueText(rv) + ")");
}

CK_RV Pkcs11Token::FindObject(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                              const std::string& id, CK_OBJECT_HANDLE* object) const {
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                           {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  CK_ULONG count = 0;
  CK_RV rv = functions_->C_FindObjectsInit(session, search, 2);
  if (rv != CKR_OK) return rv;
  rv = functions_->C_FindObjects(session, object, 1, &count);
  functions_->C_FindObjectsFinal(session);
  // An empty search is no error to PKCS#11. It becomes CKR_OBJECT_HANDLE_INVALID here, which
  // AddKey turns into its own message and OpenAgain returns as a failed reopening.
  return rv == CKR_OK && count == 0 ? CKR_OBJECT_HANDLE_INVALID : rv;
}

CryptoResult<std::size_t> Pkcs11Token::AddKey(const std::string& id) {
  std::shared_lock<std::shared_mutex> call(module_->calls());
  Lease lease;
  CK_RV rv = CKR_OK;
  if (!Take(&lease, &rv)) return Refusal("no session", rv);
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  rv = FindObject(lease.session.handle, CKO_PRIVATE_KEY, id, &object);
  Give(std::move(lease), rv);
  if (rv == CKR_OBJECT_HANDLE_INVALID)
    return Fail("token '" + label_ + "' holds no such private key");
  if (rv != CKR_OK) return Refusal("cannot search the token", rv);
  // No lock guards keys_, so every AddKey must be over before other threads call Run. Keys are
  // only appended, which keeps the returned index valid; each sits behind a unique_ptr because its
  // atomic member cannot be moved when the vector grows.
  keys_.push_back(std::make_unique<Key>());
  keys_.back()->id = id;
  keys_.back()->object = object;
  return Ok(keys_.size() - 1);
}

TextResult Pkcs11Token::ReadAttribute(std::size_t key, CK_OBJECT_CLASS objectClass,
                                      CK_ATTRIBUTE_TYPE type) {
  std::shared_lock<std::shared_mutex> call(module_->calls());
  Lease lease;
  CK_RV rv = CKR_OK;
  if (!Take(&lease, &rv)) return Refusal("no session", rv);
  CK_OBJECT_HANDLE object = keys_[key]->object;
  if (objectClass != CKO_PRIVATE_KEY) {
    rv = FindObject(lease.session.handle, objectClass, keys_[key]->id, &object);
  }
  // With a null pointer the module answers the length alone, and the second call fills the buffer:
  // for a 2048-bit modulus, ulValueLen is 256 after the first.
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  const CK_SESSION_HANDLE session = lease.session.handle;
  if (rv == CKR_OK) rv = functions_->C_GetAttributeValue(session, object, &attribute, 1);
  std::string value;
  if (rv == CKR_OK) {
    value.assign(attribute.ulValueLen, '\0');
    attribute.pValue = value.data();
    rv = functions_->C_GetAttributeValue(session, object, &attribute, 1);
  }
  Give(std::move(lease), rv);
  if (rv != CKR_OK) return Refusal("cannot read a key's attribute", rv);
  return Ok(std::move(value));
}

CK_RV Pkcs11Token::Run(Operation operation, std::size_t key, CK_MECHANISM_TYPE mechanism,
                       std::string_view in, std::size_t capacity, std::string* out) {
  // Reopen comes before the shared lock on calls(), since OpenAgain takes that lock itself and a
  // thread must not lock a std::shared_mutex it already holds.
  if (lost_.load(std::memory_order_acquire)) {
    const CK_RV rv = Reopen();
    if (rv != CKR_OK) return rv;
  }
  std::shared_lock<std::shared_mutex> call(module_->calls());
  Lease lease;
  CK_RV rv = CKR_OK;
  if (!Take(&lease, &rv)) return Lost(rv, lease.generation);
  CK_MECHANISM how{mechanism, nullptr, 0};
  auto* data = reinterpret_cast<CK_BYTE*>(const_cast<char*>(in.data()));
  out->assign(capacity, '\0');
  auto* result = reinterpret_cast<CK_BYTE*>(out->data());
  // Goes in as the room and comes back as the size written: a PKCS#1 decryption with a 2048-bit
  // key may start at 256 and end at 48, and the resize below drops the rest.
  CK_ULONG length = capacity;
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  rv = KeyInSession(&lease.session, key, &object);
  const CK_SESSION_HANDLE session = lease.session.handle;
  const bool signs = operation == Operation::kSign;
  if (rv == CKR_OK) {
    rv = signs ? functions_->C_SignInit(session, &how, object)
               : functions_->C_DecryptInit(session, &how, object);
  }
  if (rv == CKR_OK) {
    rv = signs ? functions_->C_Sign(session, data, in.size(), result, &length)
               : functions_->C_Decrypt(session, data, in.size(), result, &length);
  }
  const unsigned generation = lease.generation;
  Give(std::move(lease), rv);
  if (rv != CKR_OK) return Lost(rv, generation);
  out->resize(length);
  return CKR_OK;
}

CK_RV Pkcs11Token::Lost(CK_RV rv, unsigned generation) {
  if (!MeansTokenLost(rv)) return rv;
  {
    // A session from before the last reopening says nothing of the token now.
    std::lock_guard<std::mutex> pool(poolLock_);
    if (generation != generation_) return rv;
  }
  // Set before lost_, so that a request that sees lost_ finds a failure here and not the initial
  // CKR_OK, which Run would take for a finished reopening.
  lastFailure_ = rv;
  if (!lost_.exchange(true, std::memory_order_acq_rel)) {
    LogEvent("token '" + label_ + "' lost (" + ReturnValueText(rv) +
                 "): requests that need its keys fail until it is back",
             LogLevel::kWarn);
  }
  return rv;
}

bool Pkcs11Token::Take(Lease* lease, CK_RV* rv) {
  CK_SLOT_ID slot = 0;
  {
    // The lock ends before C_OpenSession, so a slow token does not hold up requests that find an
    // idle session. slot_ is copied under it because Reopen may change it.
    std::lock_guard<std::mutex> hold(poolLock_);
    lease->generation = generation_;
    if (!idle_.empty()) {
      lease->session = std::move(idle_.back());
      idle_.pop_back();
      return true;
    }
    slot = slot_;
  }
  // Sessions of one application share its login.
  *rv =
      functions_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &lease->session.handle);
  return *rv == CKR_OK;
}

void Pkcs11Token::Give(Lease lease, CK_RV rv) {
  {
    std::lock_guard<std::mutex> hold(poolLock_);
    if (lease.generation == generation_ && !MeansTokenLost(rv)) {
      idle_.push_back(std::move(lease.session));
      return;
    }
  }
  // Closing the session destroys its copies of the keys.
  functions_->C_CloseSession(lease.session.handle);
}

CK_RV Pkcs11Token::KeyInSession(PooledSession* session, std::size_t key, CK_OBJECT_HANDLE* object) {
  // With 3 keys, a new session's first use of key 1 makes a list of 3 invalid handles and then
  // fills entry 1 alone. key must be a number that AddKey answered.
  if (session->keys.size() <= key) session->keys.resize(keys_.size(), CK_INVALID_HANDLE);
  CK_OBJECT_HANDLE& kept = session->keys[key];
  const CK_OBJECT_HANDLE original = keys_[key]->object;
  if (kept == CK_INVALID_HANDLE) {
    // SoftHSM2 checks a token object against its file and locks it at every
    // read, for every session at once; a session's object lives in memory
    // alone. The copy keeps the original's guards (sensitive, unextractable).
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE inSession{CKA_TOKEN, &no, sizeof no};
    CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
    const CK_RV rv = functions_->C_CopyObject(session->handle, original, &inSession, 1, &copy);
    // kept stays CK_INVALID_HANDLE here, so nothing is remembered from a lost token. Any other
    // failure settles this session on the original object for as long as it lives.
    if (MeansTokenLost(rv)) return rv;
    // A token may refuse to copy (CKA_COPYABLE false, no C_CopyObject).
    kept = rv == CKR_OK ? copy : original;
  }
  *object = kept;
  if (kept == original) return CKR_OK;
  // The copy runs only while the token still holds the key: one read of the
  // original, where running it there would read it many times.
  CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE held{CKA_CLASS, &objectClass, sizeof objectClass};
  return functions_->C_GetAttributeValue(session->handle, original, &held, 1);
}

CK_RV Pkcs11Token::Reopen() {
  std::unique_lock<std::mutex> hold(reopenLock_, std::try_to_lock);
  // Another request is trying the token: this one does not wait for it.
  if (!hold.owns_lock()) return lastFailure_;
  // Another thread may have finished reopening between Run's look at lost_ and this lock.
  if (!lost_) return CKR_OK;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastReopen_ < kRetryInterval) return lastFailure_;
  // Stamped before the attempt, so a failed one also starts the wait: after an attempt begun at
  // 10.0 s, requests before 11.0 s get lastFailure_ without touching the token.
  lastReopen_ = now;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::vector<CK_OBJECT_HANDLE> objects(keys_.size(), CK_INVALID_HANDLE);
  CK_RV rv = OpenAgain(&slot, &session, &objects);
  if (rv == CKR_TOKEN_NOT_PRESENT && module_->Restart()) rv = OpenAgain(&slot, &session, &objects);
  if (rv != CKR_OK) {
    lastFailure_ = rv;
    return rv;
  }
  // Handles are replaced only after OpenAgain found every key, and lost_ is cleared last: its
  // release store makes the new handles visible to a Run whose acquire load reads false.
  for (std::size_t i = 0; i < keys_.size(); ++i) keys_[i]->object = objects[i];
  {
    std::lock_guard<std::mutex> pool(poolLock_);
    slot_ = slot;
    idle_.push_back({session, {}});
  }
  lost_.store(false, std::memory_order_release);
  LogEvent("token '" + label_ + "' is back: opened and logged in to again");
  return CKR_OK;
}

CK_RV Pkcs11Token::OpenAgain(CK_SLOT_ID* slot, CK_SESSION_HANDLE* session,
                             std::vector<CK_OBJECT_HANDLE>* objects) {
  std::shared_lock<std::shared_mutex> call(module_->calls());
  std::vector<PooledSession> stale;
  {
    std::lock_guard<std::mutex> pool(poolLock_);
    // From here on, leases still out are stale: Give closes their sessions and Lost ignores their
    // errors. The idle ones are swapped out so that they can be closed without holding poolLock_.
    ++generation_;
    stale.swap(idle_);
  }
  for (const PooledSession& old : stale) functions_->C_CloseSession(old.handle);
  const CryptoResult<CK_SLOT_ID> found = module_->FindToken(label_);
  if (!found.ok()) return CKR_TOKEN_NOT_PRESENT;
  *slot = found.value;
  CK_RV rv = CKR_OK;
  const CryptoResult<CK_SESSION_HANDLE> opened = module_->OpenUserSession(*slot, label_, pin_, &rv);
  if (!opened.ok()) return rv;
  *session = opened.value;
  // One missing key fails the whole reopening, and the token stays lost until all of them are
  // found.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    rv = FindObject(*session, CKO_PRIVATE_KEY, keys_[i]->id, &(*objects)[i]);
    if (rv != CKR_OK) {
      functions_->C_CloseSession(*session);
      return rv;
    }
  }
  return CKR_OK;
}

}  // namespace tarsel::server
