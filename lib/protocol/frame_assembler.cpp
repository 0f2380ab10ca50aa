#include "protocol/frame_assembler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/byte_order.h"

namespace tarsel {
namespace {
// Room the assembler's own storage takes as soon as the declared length is
// known; beyond it the frame grows only with the bytes that arrive, whatever
// a peer declares.
constexpr std::size_t kReserveBound = std::size_t{1} << 20;
}  // namespace

FrameAssembler::FrameAssembler(FrameLimits limits) {
  SetLimits(limits);
}

FrameAssembler::FrameAssembler(FrameLimits limits, FrameStorage& storage) : storage_(&storage) {
  SetLimits(limits);
}

void FrameAssembler::SetLimits(FrameLimits limits) {
  limits_ = limits;
  limits_.smallest = std::max(limits_.smallest, kLengthFieldSize);
}

FrameState FrameAssembler::Feed(const char* data, std::size_t size) {
  while (size != 0 && state_ != FrameState::kMalformed) {
    const std::size_t wanted = Wanted();
    if (lengthIn_ && size > wanted) return Malformed(Failure::kPastTheEnd);
    // The length field goes in on its own, so that it is judged before the
    // rest is copied.
    const std::size_t count = std::min(size, wanted);
    char* room = Room(count);
    if (room == nullptr) return state_;
    std::memcpy(room, data, count);
    Commit(count);
    data += count;
    size -= count;
  }
  return state_;
}

char* FrameAssembler::Room(std::size_t size) {
  if (size > kMaxFrameLength) throw std::bad_alloc();
  const std::size_t declared = lengthIn_ ? static_cast<std::size_t>(declared_) : 0;
  const std::size_t held = size_ - passed_;
  if (!storage_->Grow(held + size, declared)) return nullptr;
  return storage_->data() + held;
}

bool FrameAssembler::OwnStorage::Grow(std::size_t room, std::size_t declared) {
  const std::size_t capacity = buffer.capacity();
  if (room <= capacity) return true;
  // Doubling, but never past what the declared frame and this receive can
  // need: a large frame ends in a buffer of about its own size, not twice.
  const std::size_t ceiling = std::max(declared, room);
  const std::size_t doubled = capacity >= ceiling / 2 ? ceiling : capacity * 2;
  buffer.reserve(std::max({doubled, room, std::min(declared, kReserveBound)}));
  return true;
}

FrameState FrameAssembler::Commit(std::size_t count) {
  if (state_ == FrameState::kMalformed) return state_;
  size_ += count;
  if (!lengthIn_) {
    if (size_ < kLengthFieldSize) return state_;
    lengthIn_ = true;
    declared_ = LoadInt32(storage_->data());
    if (declared_ < 0 || static_cast<std::size_t>(declared_) < limits_.smallest) {
      return Malformed(Failure::kDeclaredTooSmall);
    }
    if (static_cast<std::size_t>(declared_) > limits_.largest) {
      return Malformed(Failure::kDeclaredTooLarge);
    }
  }
  const auto declared = static_cast<std::size_t>(declared_);
  if (size_ > declared) return Malformed(Failure::kPastTheEnd);
  if (size_ == declared) state_ = FrameState::kComplete;
  passed_ = storage_->Committed(size_);
  return state_;
}

FrameState FrameAssembler::Malformed(Failure failure) {
  failure_ = failure;
  return state_ = FrameState::kMalformed;
}

std::size_t FrameAssembler::Wanted() const {
  if (state_ != FrameState::kNeedMore) return 0;
  const std::size_t target = lengthIn_ ? static_cast<std::size_t>(declared_) : kLengthFieldSize;
  return target - size_;
}

void FrameAssembler::TakeFrame(ByteBuffer& frame) {
  own_.buffer.CommitAppend(size_);
  frame.swap(own_.buffer);
  own_.buffer.clear();
  Restart();
}

void FrameAssembler::Restart() {
  size_ = 0;
  passed_ = 0;
  declared_ = 0;
  lengthIn_ = false;
  state_ = FrameState::kNeedMore;
  failure_ = Failure::kNone;
}

}  // namespace tarsel
