#include "protocol/frame_boundary.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_order.h"

namespace tarsel {

std::size_t FrameBoundary::Pass(const char* data, std::size_t size, bool* ended) {
  if (ended_) *this = FrameBoundary();
  std::size_t passed = 0;
  if (lengthHave_ < kLengthFieldSize) {
    passed = std::min(size, kLengthFieldSize - lengthHave_);
    std::memcpy(lengthField_ + lengthHave_, data, passed);
    lengthHave_ += passed;
    if (lengthHave_ < kLengthFieldSize) {
      *ended = false;
      return passed;
    }
    declared_ = LoadInt32(lengthField_);
    const auto length = static_cast<std::int64_t>(declared_);
    left_ = length > static_cast<std::int64_t>(kLengthFieldSize)
                ? static_cast<std::uint64_t>(length) - kLengthFieldSize
                : 0;
  }
  const auto rest = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - passed));
  left_ -= rest;
  passed += rest;
  ended_ = *ended = left_ == 0;
  return passed;
}

}  // namespace tarsel
