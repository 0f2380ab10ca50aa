// A PKCS#11 module that is SoftHSM2's but for two switches, files beside
// $SOFTHSM2_CONF. While `.fail` exists, every signature and decryption fails
// as a token that broke would (CKR_DEVICE_ERROR), ending the operation as
// the standard says a failed call does. While `.removed` exists, the token
// is out of its slot: its sessions are closed (and with them the login),
// the slot reports no token and calls on a session say CKR_DEVICE_REMOVED;
// once the file goes, the token is back and needs a new session and login.
// Each C_Initialize adds a line to `.starts`, each C_CopyObject one to
// `.copies`, and while `.nocopy` exists a copy is refused as for a key whose
// CKA_COPYABLE is false.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

CK_FUNCTION_LIST wrapped;
CK_FUNCTION_LIST* real = nullptr;
std::atomic<bool> wasRemoved{false};
// SoftHSM2 frees a session under a call on it in another thread when all
// are closed at once, which a token's own library does not: the removal
// here waits for the calls in flight.
std::shared_mutex calls;

template <typename Call>
CK_RV InFlight(Call call) {
  std::shared_lock<std::shared_mutex> running(calls);
  return call();
}

std::string Beside(const char* suffix) {
  const char* conf = std::getenv("SOFTHSM2_CONF");
  return conf == nullptr ? std::string() : std::string(conf) + suffix;
}

bool Exists(const char* suffix) {
  struct stat info {};
  const std::string path = Beside(suffix);
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool Broken() {
  return Exists(".fail");
}

// Closes every session the first time the removal is seen, as pulling the
// token out does.
bool Removed() {
  const bool removed = Exists(".removed");
  if (removed && !wasRemoved.exchange(true)) {
    std::unique_lock<std::shared_mutex> alone(calls);
    CK_ULONG count = 0;
    real->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    real->C_GetSlotList(CK_TRUE, slots.data(), &count);
    for (CK_ULONG i = 0; i < count; ++i) real->C_CloseAllSessions(slots[i]);
  } else if (!removed) {
    wasRemoved = false;
  }
  return removed;
}

CK_RV Initialize(CK_VOID_PTR args) {
  std::ofstream(Beside(".starts"), std::ios::app) << "C_Initialize\n";
  return real->C_Initialize(args);
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  return Removed() ? CKR_TOKEN_NOT_PRESENT : real->C_GetTokenInfo(slot, info);
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session) {
  return Removed() ? CKR_TOKEN_NOT_PRESENT : InFlight([&] {
    return real->C_OpenSession(slot, flags, application, notify, session);
  });
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  return Removed() ? CKR_DEVICE_REMOVED
                   : InFlight([&] { return real->C_Login(session, user, pin, length); });
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
  return Removed() ? CKR_DEVICE_REMOVED
                   : InFlight([&] { return real->C_FindObjectsInit(session, search, count); });
}

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return Removed() ? CKR_DEVICE_REMOVED
                   : InFlight([&] { return real->C_SignInit(session, mechanism, key); });
}

CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return Removed() ? CKR_DEVICE_REMOVED
                   : InFlight([&] { return real->C_DecryptInit(session, mechanism, key); });
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
  const CK_RV rv =
      InFlight([&] { return real->C_Sign(session, data, length, signature, signatureLength); });
  return signature != nullptr && Broken() ? CKR_DEVICE_ERROR : rv;
}

CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
              CK_ULONG_PTR outLength) {
  const CK_RV rv = InFlight([&] { return real->C_Decrypt(session, data, length, out, outLength); });
  return out != nullptr && Broken() ? CKR_DEVICE_ERROR : rv;
}

CK_RV CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                 CK_ULONG count, CK_OBJECT_HANDLE_PTR copy) {
  std::ofstream(Beside(".copies"), std::ios::app) << "copy\n";
  if (Exists(".nocopy")) return CKR_ACTION_PROHIBITED;
  return Removed()
             ? CKR_DEVICE_REMOVED
             : InFlight([&] { return real->C_CopyObject(session, object, templ, count, copy); });
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                        CK_ULONG count) {
  return InFlight([&] { return real->C_GetAttributeValue(session, object, templ, count); });
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR found, CK_ULONG most,
                  CK_ULONG_PTR count) {
  return InFlight([&] { return real->C_FindObjects(session, found, most, count); });
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
  return InFlight([&] { return real->C_FindObjectsFinal(session); });
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
  return InFlight([&] { return real->C_CloseSession(session); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
  if (real == nullptr) {
    void* library = ::dlopen(TARSEL_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto getList =
        library == nullptr
            ? nullptr
            : reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (getList == nullptr || getList(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    wrapped = *real;
    wrapped.C_Initialize = Initialize;
    wrapped.C_GetTokenInfo = GetTokenInfo;
    wrapped.C_OpenSession = OpenSession;
    wrapped.C_Login = Login;
    wrapped.C_FindObjectsInit = FindObjectsInit;
    wrapped.C_SignInit = SignInit;
    wrapped.C_DecryptInit = DecryptInit;
    wrapped.C_Sign = Sign;
    wrapped.C_Decrypt = Decrypt;
    wrapped.C_CopyObject = CopyObject;
    wrapped.C_GetAttributeValue = GetAttributeValue;
    wrapped.C_FindObjects = FindObjects;
    wrapped.C_FindObjectsFinal = FindObjectsFinal;
    wrapped.C_CloseSession = CloseSession;
  }
  *list = &wrapped;
  return CKR_OK;
}
