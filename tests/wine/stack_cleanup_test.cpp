// 32-bit only: the standard calling convention, where the called function
// removes its arguments, and a wrong count or convention moves the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_library.h"
#include "measured_call.h"

namespace tarsel::wine {
namespace {

// With every argument 0 each export fails its first check, so it can be
// called safely, and must still return with its own arguments removed.
TEST(Exports, EveryFunctionRemovesExactlyItsArguments) {
  ASSERT_NE(LibraryModule(), nullptr);
  for (const ExportEntry& entry : kExports) {
    const void* function = LibraryExport(entry.name);
    ASSERT_NE(function, nullptr) << entry.name;
    const std::vector<std::uint32_t> zeros(static_cast<std::size_t>(entry.parameterCount), 0);
    const MeasuredCall call = CallMeasured(function, zeros);
    EXPECT_EQ(call.stackLeft, 0) << entry.name;
    const std::string name = entry.name;
    if (name == "SOF_OpenPKIServer") {
      EXPECT_EQ(call.result, 106u) << name;
    } else if (name != "SOF_ClosePKIServer") {
      EXPECT_EQ(call.result, 103u) << name;
    }
  }
}

extern "C" __attribute__((noinline)) int __cdecl CallerRemovesThree(int a, int b, int c) {
  return a + b + c;
}
extern "C" __attribute__((noinline)) int __stdcall RemovesTwo(int a, int b) {
  return a + b;
}
extern "C" __attribute__((noinline)) int __stdcall RemovesThree(int a, int b, int c) {
  return a + b + c;
}
extern "C" __attribute__((noinline)) int __stdcall RemovesFour(int a, int b, int c, int d) {
  return a + b + c + d;
}

// The measurement itself: a wrong convention or a wrong count shows.
TEST(Exports, MeasuredCallSeesWrongConventionAndCount) {
  struct Case {
    const char* what;
    const void* function;
    int stackLeft;
  };
  const Case cases[] = {
      {"stdcall, three", reinterpret_cast<const void*>(&RemovesThree), 0},
      {"cdecl, three", reinterpret_cast<const void*>(&CallerRemovesThree), 12},
      {"stdcall, two", reinterpret_cast<const void*>(&RemovesTwo), 4},
      {"stdcall, four", reinterpret_cast<const void*>(&RemovesFour), -4},
  };
  for (const Case& c : cases) {
    // The fourth argument of RemovesFour is whatever lies above the three
    // pushed: the caller's saved registers, read and not written.
    const MeasuredCall call = CallMeasured(c.function, {1, 2, 3});
    EXPECT_EQ(call.stackLeft, c.stackLeft) << c.what;
  }
}

}  // namespace
}  // namespace tarsel::wine
