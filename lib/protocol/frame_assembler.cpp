#include "protocol/frame_assembler.h"

#include <algorithm>
#include <cstring>

#include "protocol/byte_order.h"

namespace tarsel {
namespace {
// Room reserved once the declared length is known; beyond it the frame grows
// only with the bytes that arrive, whatever a peer declares.
constexpr std::size_t kReserveBound = std::size_t{1} << 20;

bool IsFinal(FrameStatus status) {
  return status != FrameStatus::kNeedMore && status != FrameStatus::kComplete;
}
}  // namespace

FrameAssembler::FrameAssembler(FrameLimits limits) : limits_(limits) {
  limits_.smallest = std::max(limits_.smallest, kLengthFieldSize);
}

FrameStatus FrameAssembler::Feed(const char* data, std::size_t size) {
  while (size != 0 && !IsFinal(status_)) {
    const std::size_t wanted = Wanted();
    if (lengthIn_ && size > wanted) return status_ = FrameStatus::kPastTheEnd;
    // The length field goes in on its own, so that it is judged before the
    // rest is copied.
    const std::size_t count = std::min(size, wanted);
    std::memcpy(Room(count), data, count);
    Commit(count);
    data += count;
    size -= count;
  }
  return status_;
}

char* FrameAssembler::Room(std::size_t size) {
  const std::size_t have = frame_.size();
  if (lengthIn_ && frame_.capacity() - have < size && size <= kMaxFrameLength) {
    // Doubling, but never past what the declared frame and this receive can
    // need: a large frame ends in a buffer of about its own size, not twice.
    const std::size_t needed = have + size;
    const std::size_t ceiling = std::max(static_cast<std::size_t>(declared_), needed);
    const std::size_t doubled = frame_.capacity() >= ceiling / 2 ? ceiling : frame_.capacity() * 2;
    frame_.reserve(std::max(doubled, needed));
  }
  return frame_.PrepareAppend(size);
}

FrameStatus FrameAssembler::Commit(std::size_t count) {
  if (IsFinal(status_)) return status_;
  frame_.CommitAppend(count);
  const std::size_t have = frame_.size();
  if (!lengthIn_) {
    if (have < kLengthFieldSize) return status_;
    lengthIn_ = true;
    declared_ = LoadInt32(frame_.data());
    if (declared_ < 0 || static_cast<std::size_t>(declared_) < limits_.smallest) {
      return status_ = FrameStatus::kDeclaredTooSmall;
    }
    if (static_cast<std::size_t>(declared_) > limits_.largest) {
      return status_ = FrameStatus::kDeclaredTooLarge;
    }
    frame_.reserve(std::min(static_cast<std::size_t>(declared_), kReserveBound));
  }
  const auto declared = static_cast<std::size_t>(declared_);
  if (have == declared) status_ = FrameStatus::kComplete;
  if (have > declared) status_ = FrameStatus::kPastTheEnd;
  return status_;
}

std::size_t FrameAssembler::Wanted() const {
  if (status_ != FrameStatus::kNeedMore) return 0;
  const std::size_t target = lengthIn_ ? static_cast<std::size_t>(declared_) : kLengthFieldSize;
  return target - frame_.size();
}

void FrameAssembler::TakeFrame(ByteBuffer& frame) {
  frame.swap(frame_);
  frame_.clear();
  declared_ = 0;
  lengthIn_ = false;
  status_ = FrameStatus::kNeedMore;
}

}  // namespace tarsel
