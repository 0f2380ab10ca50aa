// A PKCS#11 module that is SoftHSM2's but for one switch: while the file
// $SOFTHSM2_CONF.fail exists, every signature and decryption fails as a
// token that broke would (CKR_DEVICE_ERROR), ending the operation as the
// standard says a failed call does.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

CK_FUNCTION_LIST wrapped;
CK_FUNCTION_LIST* real = nullptr;

bool Broken() {
  const char* conf = std::getenv("SOFTHSM2_CONF");
  struct stat info {};
  return conf != nullptr && ::stat((std::string(conf) + ".fail").c_str(), &info) == 0;
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
  const CK_RV rv = real->C_Sign(session, data, length, signature, signatureLength);
  return signature != nullptr && Broken() ? CKR_DEVICE_ERROR : rv;
}

CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out,
              CK_ULONG_PTR outLength) {
  const CK_RV rv = real->C_Decrypt(session, data, length, out, outLength);
  return out != nullptr && Broken() ? CKR_DEVICE_ERROR : rv;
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
    wrapped.C_Sign = Sign;
    wrapped.C_Decrypt = Decrypt;
  }
  *list = &wrapped;
  return CKR_OK;
}
