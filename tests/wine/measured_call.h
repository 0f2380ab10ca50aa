// Calls a function with arguments pushed on the stack, as a caller of a
// standard-convention function does, and reports how far the stack pointer
// moved across the call.
#ifndef TARSEL_TESTS_WINE_MEASURED_CALL_H
#define TARSEL_TESTS_WINE_MEASURED_CALL_H

#include <cstdint>
#include <vector>

namespace tarsel::wine {

struct MeasuredCall {
  // Bytes left on the stack after the return: 0 when the function removed
  // exactly its arguments, 4 per argument when it left them to the caller,
  // negative when it removed more than it was given.
  int stackLeft;
  std::uint32_t result;  // eax
};

MeasuredCall CallMeasured(const void* function, const std::vector<std::uint32_t>& arguments);

}  // namespace tarsel::wine

#endif
