/*
 * Measures how many signatures a second a PKCS#11 token makes when its module is called directly.
 * The constructor reads the key's location and PIN, loads and initialises the module, finds the
 * slot by token label and logs in on a session that stays open, because a login lasts only while
 * the application has a session on the token. SignRate then opens one session a thread, finds the
 * key in each, and lets the threads sign until a shared deadline. Both work through Module, which
 * holds the handles and undoes the setup in reverse, also when the constructor throws halfway.
 */
#include "token_signer.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "crypto/pkcs11_keys.h"
#include "crypto/pkcs11_uri.h"

namespace tarsel::bench {
namespace {

// What OpenSSL hands the engine for a SHA-256 signature: a PKCS#1 v1.5
// DigestInfo for RSA, the bare digest for ECDSA. The digest's value does
// not change the token's work.
const std::string kRsaDigestInfo =
    std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                19) +
    std::string(32, '\x5a');
const std::string kEcDigest(32, '\x5a');

// The code is printed in decimal, while PKCS#11 headers list it in hex: CKR_PIN_INCORRECT, 0xA0,
// shows as 160.
void Check(CK_RV rv, const char* what) {
  if (rv != CKR_OK)
    throw std::runtime_error(std::string(what) + " failed: CKR " + std::to_string(rv));
}

}  // namespace

struct TokenSigner::Module {
  void* library = nullptr;
  CK_FUNCTION_LIST* functions = nullptr;
  bool initialised = false;
  CK_SLOT_ID slot = 0;
  // Logged in: a login holds for every session of the application.
  CK_SESSION_HANDLE login = CK_INVALID_HANDLE;
  std::string keyId;
  // Mechanism and input belong together: raw CKM_RSA_PKCS pads what it is given but adds no
  // DigestInfo, so the input must carry it. The constructor switches both for "ec".
  CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
  const std::string* input = &kRsaDigestInfo;

  // The function list lives inside the library, so dlclose comes last. Each guard stands for a
  // setup step that may not have been reached.
  ~Module() {
    if (login != CK_INVALID_HANDLE) functions->C_CloseSession(login);
    if (initialised) functions->C_Finalize(nullptr);
    if (library != nullptr) ::dlclose(library);
  }

  // Needs a session of a logged-in application, since a token hides private objects before login.
  // It asks for one handle at most, so among keys that share an id the module's order decides.
  CK_OBJECT_HANDLE FindKey(CK_SESSION_HANDLE session) const {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, const_cast<char*>(keyId.data()), keyId.size()}};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    Check(functions->C_FindObjectsInit(session, search, 2), "C_FindObjectsInit");
    // The result is checked only after C_FindObjectsFinal: a throw in between would leave the
    // search active, and the session would refuse the next C_FindObjectsInit.
    const CK_RV rv = functions->C_FindObjects(session, &key, 1, &count);
    functions->C_FindObjectsFinal(session);
    Check(rv, "C_FindObjects");
    if (count == 0) throw std::runtime_error("the token holds no such private key");
    return key;
  }
};

TokenSigner::TokenSigner(const std::string& uriFile, const std::string& keyType)
    : module_(std::make_unique<Module>()) {
  std::ifstream in(uriFile);
  std::string uri;
  std::getline(in, uri);
  server::CryptoResult<server::Pkcs11KeyLocation> parsed = server::ParsePkcs11Uri(uri);
  if (!parsed.ok()) throw std::runtime_error(uriFile + ": " + parsed.reason);
  const server::Pkcs11KeyLocation location = std::move(parsed.value);
  server::TextResult pinRead = server::ReadPinFile(location.pinFile);
  if (!pinRead.ok()) throw std::runtime_error(pinRead.reason);
  std::string pin = std::move(pinRead.value);
  module_->keyId = location.id;
  if (keyType == "ec") {
    module_->mechanism = CKM_ECDSA;
    module_->input = &kEcDigest;
  } else if (keyType != "rsa") {
    throw std::runtime_error("no token mechanism for " + keyType);
  }

  module_->library = ::dlopen(location.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_->library == nullptr) throw std::runtime_error(::dlerror());
  auto getList =
      reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module_->library, "C_GetFunctionList"));
  if (getList == nullptr)
    throw std::runtime_error(location.modulePath + " is not a PKCS#11 module");
  Check(getList(&module_->functions), "C_GetFunctionList");
  CK_FUNCTION_LIST* functions = module_->functions;
  // The server asks for the same: threads share the module.
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  Check(functions->C_Initialize(&args), "C_Initialize");
  // Set only after success, so that the destructor does not finalise a module this object did not
  // initialise.
  module_->initialised = true;

  CK_ULONG count = 0;
  Check(functions->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
  std::vector<CK_SLOT_ID> slots(count);
  // `count` goes in as the room in the vector and comes back as the slots written, which is why
  // the loop is bounded by it and not by slots.size().
  Check(functions->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
  bool found = false;
  for (CK_ULONG i = 0; i < count && !found; ++i) {
    CK_TOKEN_INFO info{};
    if (functions->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    // The label is a fixed field of 32 bytes, padded with blanks and not terminated, hence the
    // explicit size above. "bench" and 27 blanks become "bench"; for a label of blanks only, npos
    // + 1 wraps to 0 and the string ends up empty.
    label.erase(label.find_last_not_of(' ') + 1);
    found = label == location.token;
    module_->slot = slots[i];
  }
  if (!found) throw std::runtime_error("no token labelled " + location.token);
  Check(functions->C_OpenSession(module_->slot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                 &module_->login),
        "C_OpenSession");
  Check(functions->C_Login(module_->login, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                           pin.size()),
        "C_Login");
  // The handle is dropped; the call only makes a missing key fail here and not in SignRate, which
  // searches again in each session.
  module_->FindKey(module_->login);
}

TokenSigner::~TokenSigner() = default;

double TokenSigner::SignRate(unsigned threads, double seconds, KeyObject object) const {
  const Module& module = *module_;
  CK_FUNCTION_LIST* functions = module.functions;
  // Every session is open and has found (and copied) its key before the
  // clock starts, as the server's are before its rounds; closing a session
  // destroys its copy.
  std::vector<CK_SESSION_HANDLE> sessions(threads, CK_INVALID_HANDLE);
  std::vector<CK_OBJECT_HANDLE> originals(threads);
  std::vector<CK_OBJECT_HANDLE> keys(threads);
  for (unsigned i = 0; i < threads; ++i) {
    Check(functions->C_OpenSession(module.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sessions[i]),
          "C_OpenSession");
    originals[i] = keys[i] = module.FindKey(sessions[i]);
    if (object == KeyObject::kSessionCopy) {
      CK_BBOOL no = CK_FALSE;
      // CKA_TOKEN false makes the copy a session object, which a read-only session such as this
      // one may create.
      CK_ATTRIBUTE inSession{CKA_TOKEN, &no, sizeof no};
      Check(functions->C_CopyObject(sessions[i], originals[i], &inSession, 1, &keys[i]),
            "C_CopyObject");
    }
  }
  const bool readsOriginal = object == KeyObject::kSessionCopy;
  std::atomic<bool> failed{false};
  std::atomic<long> total{0};
  std::vector<std::thread> workers;
  const double start = Seconds();
  const double end = start + seconds;
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&, session = sessions[i], original = originals[i], key = keys[i]] {
      CK_MECHANISM mechanism{module.mechanism, nullptr, 0};
      auto* input = reinterpret_cast<CK_BYTE*>(const_cast<char*>(module.input->data()));
      // Room for an RSA signature of up to 4096 bits: 4096 / 8 = 512 bytes.
      CK_BYTE signature[512];
      long count = 0;
      CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
      CK_ATTRIBUTE held{CKA_CLASS, &objectClass, sizeof objectClass};
      while (Seconds() < end) {
        // Reset each round, because C_Sign replaces the buffer size with the signature's length.
        CK_ULONG length = sizeof signature;
        if ((readsOriginal &&
             functions->C_GetAttributeValue(session, original, &held, 1) != CKR_OK) ||
            functions->C_SignInit(session, &mechanism, key) != CKR_OK ||
            functions->C_Sign(session, input, module.input->size(), signature, &length) != CKR_OK) {
          failed = true;
          break;
        }
        ++count;
      }
      // Added once at the end, so the threads do not contend for the atomic while the clock runs.
      total += count;
    });
  }
  for (auto& worker : workers) worker.join();
  // Taken after the joins, because a signature begun before the deadline may finish after it and
  // is still counted. With 1000 signatures, 2 seconds asked and 2.5 elapsed, the rate is 1000 /
  // 2.5 = 400.
  const double elapsed = Seconds() - start;
  for (const CK_SESSION_HANDLE session : sessions) functions->C_CloseSession(session);
  if (failed) throw std::runtime_error("C_GetAttributeValue, C_SignInit or C_Sign failed");
  return static_cast<double>(total.load()) / elapsed;
}

}  // namespace tarsel::bench
