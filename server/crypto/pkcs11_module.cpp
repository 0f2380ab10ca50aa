/*
 * Loads a PKCS#11 library, starts it and reaches a token in it by label. Load sets the function
 * list the other methods go through; FindToken then gives a slot, and OpenUserSession a logged-in
 * session on it. Two flags steer the end: initialised_ says this load started the module and so
 * may finalise it, started_ whether it runs now. Restart takes calls_ alone; FindToken and
 * OpenUserSession take no lock themselves, so that is left to their callers.
 */
#include "crypto/pkcs11_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/openssl_ptr.h"

namespace tarsel::server {
namespace {

// Token labels are 32 bytes padded with blanks.
std::string LabelText(const unsigned char (&label)[32]) {
  // The label has no terminator, so its length comes from the array: "tarsel" and 26 blanks give
  // 32 characters, then 6 after the trim.
  std::string text(reinterpret_cast<const char*>(label), sizeof label);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The server's threads share the module.
CK_RV Initialise(CK_FUNCTION_LIST* functions) {
  CK_C_INITIALIZE_ARGS args{};
  // With the mutex callbacks left null, this flag lets the module lock with the system's own
  // primitives.
  args.flags = CKF_OS_LOCKING_OK;
  return functions->C_Initialize(&args);
}

}  // namespace

std::string ReturnValueText(CK_RV rv) {
  struct Name {
    CK_RV rv;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
      {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
      {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
      {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
      {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
  };
  for (const Name& name : kNames) {
    if (name.rv == rv) return name.text;
  }
  // Holds "CKR 0x", the 16 hex digits of a 64-bit value and the terminator, 23 bytes; 0x80000001
  // gives "CKR 0x80000001".
  char text[32];
  std::snprintf(text, sizeof text, "CKR 0x%lX", static_cast<unsigned long>(rv));
  return text;
}

CryptoResult<std::unique_ptr<Pkcs11Module>> Pkcs11Module::Load(const std::string& path) {
  // Made first, so that an early return below unloads the library through the destructor.
  std::unique_ptr<Pkcs11Module> module(new Pkcs11Module);
  module->path_ = path;
  module->library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->library_ == nullptr) {
    return Fail("cannot load the PKCS#11 module " + path + ": " + ::dlerror());
  }
  auto getList =
      reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module->library_, "C_GetFunctionList"));
  CK_FUNCTION_LIST* functions = nullptr;
  if (getList == nullptr || getList(&functions) != CKR_OK || functions == nullptr) {
    return Fail(path + " is not a PKCS#11 module (no C_GetFunctionList)");
  }
  module->functions_ = functions;
  const CK_RV rv = Initialise(functions);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    return Fail("the PKCS#11 module " + path + " does not start (" + ReturnValueText(rv) + ")");
  }
  DropOpenSslErrors();
  // False when something else in the process had started the module: then neither the destructor
  // nor Restart finalises it under that user.
  module->initialised_ = rv == CKR_OK;
  module->started_ = true;
  return Ok(std::move(module));
}

bool Pkcs11Module::Restart() {
  // Waits for the calls in progress, so a thread that holds calls() itself must let go of it
  // first.
  std::unique_lock<std::shared_mutex> alone(calls_);
  if (!initialised_) return started_;
  // After a failed restart there is nothing to finalise, and a further call just tries to
  // initialise again.
  if (started_) functions_->C_Finalize(nullptr);
  started_ = Initialise(functions_) == CKR_OK;
  // What the module's own OpenSSL calls left (SoftHSM2 looks for engines)
  // is not the answer's reason.
  DropOpenSslErrors();
  return started_;
}

Pkcs11Module::~Pkcs11Module() {
  // Finalising needs the library still mapped, so it comes before dlclose.
  if (initialised_ && started_) functions_->C_Finalize(nullptr);
  if (library_ != nullptr) ::dlclose(library_);
}

CryptoResult<CK_SLOT_ID> Pkcs11Module::FindToken(const std::string& label) const {
  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> slots;
  CK_RV rv = functions_->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv == CKR_OK) {
    slots.resize(count);
    // The first call gave only the count. Fewer tokens by now shrink the vector below; more make
    // this call fail, since the buffer is too small.
    rv = functions_->C_GetSlotList(CK_TRUE, slots.data(), &count);
    slots.resize(count);
  }
  if (rv != CKR_OK) {
    return Fail("cannot list the slots of " + path_ + " (" + ReturnValueText(rv) + ")");
  }
  std::string seen;
  for (const CK_SLOT_ID candidate : slots) {
    CK_TOKEN_INFO info{};
    if (functions_->C_GetTokenInfo(candidate, &info) != CKR_OK) continue;
    const std::string text = LabelText(info.label);
    if (text == label) return Ok(candidate);
    seen += (seen.empty() ? "'" : ", '") + text + "'";
  }
  return Fail("no token labelled '" + label + "' in " + path_ +
              (seen.empty() ? " (it has no token)" : " (it has " + seen + ")"));
}

CryptoResult<CK_SESSION_HANDLE> Pkcs11Module::OpenUserSession(CK_SLOT_ID slot,
                                                              const std::string& label,
                                                              const std::string& pin,
                                                              CK_RV* rv) const {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  *rv = functions_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                  &session);
  if (*rv != CKR_OK) {
    return Fail("cannot open a session on token '" + label + "' (" + ReturnValueText(*rv) + ")");
  }
  // C_Login does not write the PIN; copying it would leave one more copy.
  *rv = functions_->C_Login(
      session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
  // A login holds for all of the application's sessions on a token, so a second session finds
  // itself logged in; the caller sees that as plain success.
  if (*rv == CKR_OK || *rv == CKR_USER_ALREADY_LOGGED_IN) {
    *rv = CKR_OK;
    return Ok(session);
  }
  // Its result is not stored, so `*rv` still holds the login's answer for the reason below.
  functions_->C_CloseSession(session);
  const bool wrong = *rv == CKR_PIN_INCORRECT || *rv == CKR_PIN_LEN_RANGE;
  return Fail((wrong ? "the PIN is wrong for token '" + label + "'"
                     : "cannot log in to token '" + label + "'") +
              " (" + ReturnValueText(*rv) + ")");
}

}  // namespace tarsel::server
