// The Error for a failure the library found itself, with the library's own
// GBK text for its code; shared so every layer that reports one says the same.
#ifndef TARSEL_CPP_LIBRARY_ERROR_H
#define TARSEL_CPP_LIBRARY_ERROR_H

#include <string>

#include "api/client_error_text.h"
#include "tarsel/client.hpp"

namespace tarsel {

inline Error LibraryError(int code) {
  return Error{code, ErrorOrigin::kLibrary, std::string(ClientErrorTextOf(code)),
               TextEncoding::kGbk};
}

}  // namespace tarsel

#endif
