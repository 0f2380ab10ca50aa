// A PKCS#11 module that is SoftHSM2's but for C_CopyObject: each call adds a
// line to `.copies` beside $SOFTHSM2_CONF, and while `.nocopy` exists there
// it refuses as for a key whose CKA_COPYABLE is false.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

CK_FUNCTION_LIST wrapped;
CK_FUNCTION_LIST* real = nullptr;

std::string Beside(const char* suffix) {
  const char* conf = std::getenv("SOFTHSM2_CONF");
  return conf == nullptr ? std::string() : std::string(conf) + suffix;
}

CK_RV CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                 CK_ULONG count, CK_OBJECT_HANDLE_PTR copy) {
  std::ofstream(Beside(".copies"), std::ios::app) << "copy\n";
  struct stat info {};
  if (::stat(Beside(".nocopy").c_str(), &info) == 0) return CKR_ACTION_PROHIBITED;
  return real->C_CopyObject(session, object, templ, count, copy);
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
    wrapped.C_CopyObject = CopyObject;
  }
  *list = &wrapped;
  return CKR_OK;
}
