/*
 * Checks a C caller's (pointer, length) pairs on the way in and copies answers into malloc memory
 * on the way out, which tarsel_free releases with the matching free.
 */
#include "capi/call.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tarsel::capi {

bool ViewOf(Input input, std::string_view& view) {
  if (input.length < 0 || (input.data == nullptr && input.length > 0)) return false;
  // Where size_t is 32 bits, a length such as 4294967296 would otherwise be cut to 0 by the cast.
  if (static_cast<std::uint64_t>(input.length) > std::numeric_limits<std::size_t>::max()) {
    return false;
  }
  view = input.length == 0 ? std::string_view()
                           : std::string_view(static_cast<const char*>(input.data),
                                              static_cast<std::size_t>(input.length));
  return true;
}

unsigned char* CopyOut(std::string_view bytes) {
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  return copy;
}

}  // namespace tarsel::capi

extern "C" TARSEL_CAPI void TARSEL_CDECL tarsel_free(void* answer) {
  std::free(answer);
}
