// The tarsel_error a C caller gets back, and the guard that keeps every
// C++ failure on this side of the boundary.
#ifndef TARSEL_CAPI_FAILURE_H
#define TARSEL_CAPI_FAILURE_H

#include <new>
#include <string>

#include "tarsel/client.hpp"
#include "tarsel/tarsel.h"

struct tarsel_error {
  int code;
  bool fromServer;
  std::string text;
};

namespace tarsel::capi {

tarsel_error* FailureOf(const Error& error);
tarsel_error* LibraryFailure(int code);
// Allocated once, never freed: what a caller gets when not even its error
// could be allocated.
tarsel_error* NoMemoryFailure();

template <typename Body>
tarsel_error* Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NoMemoryFailure();
  }
}

}  // namespace tarsel::capi

#endif
