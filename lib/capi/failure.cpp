/*
 * Turns errors into heap-allocated tarsel_error records and lets C callers read and free them.
 * Building a record can itself run out of memory; Guarded then answers with the one static record
 * made here.
 */
#include "capi/failure.h"

#include "api/client_error_text.h"
#include "cpp/library_error.h"

namespace tarsel::capi {

tarsel_error* FailureOf(const Error& error) {
  return new tarsel_error{error.code, error.FromServer(), error.Utf8Text()};
}

tarsel_error* LibraryFailure(int code) {
  return FailureOf(LibraryError(code));
}

namespace {
// Made when the library loads, while memory is still to be had.
tarsel_error noMemory{RC_NO_MEMORY, false, GbkToUtf8(ClientErrorTextOf(RC_NO_MEMORY))};
}  // namespace

tarsel_error* NoMemoryFailure() {
  return &noMemory;
}

}  // namespace tarsel::capi

extern "C" {

TARSEL_CAPI int TARSEL_CDECL tarsel_error_code(const tarsel_error* error) {
  return error->code;
}

TARSEL_CAPI int TARSEL_CDECL tarsel_error_from_server(const tarsel_error* error) {
  return error->fromServer ? 1 : 0;
}

TARSEL_CAPI const char* TARSEL_CDECL tarsel_error_text(const tarsel_error* error, int64_t* length) {
  if (length != nullptr) *length = static_cast<int64_t>(error->text.size());
  return error->text.c_str();
}

TARSEL_CAPI void TARSEL_CDECL tarsel_error_free(tarsel_error* error) {
  // noMemory is a static object shared by every caller, so deleting it would be undefined
  // behaviour. NULL falls through to delete, which ignores it.
  if (error != tarsel::capi::NoMemoryFailure()) delete error;
}

}  // extern "C"
