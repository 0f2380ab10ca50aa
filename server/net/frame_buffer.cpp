#include "net/frame_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace tarsel::server {

bool FrameBudget::Take(std::uint64_t bytes) {
  const std::uint64_t before = taken_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= limit_) return true;
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

void FrameBudget::Give(std::uint64_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

FrameBuffer::~FrameBuffer() {
  Reset();
}

// The whole declared length is reserved as address space only, and pages
// are opened for use as the room grows: nothing moves or is copied, and a
// page holds memory only once bytes are written into it.
bool FrameBuffer::Grow(std::size_t room, std::size_t declared) {
  if (room <= room_) return true;
  if (room <= kSmallRoom) {
    small_.resize(room);
    room_ = room;
    return true;
  }
  const std::size_t mappedRoom = mapped_ != nullptr ? room_ : 0;
  if (mapped_ != nullptr && room > reserved_) return false;
  if (!budget_.Take(room - mappedRoom)) return false;
  if (mapped_ == nullptr) {
    const std::size_t reserve = std::max(room, declared);
    void* reserved =
        ::mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
      budget_.Give(room);
      return false;
    }
    if (::mprotect(reserved, room, PROT_READ | PROT_WRITE) != 0) {
      ::munmap(reserved, reserve);
      budget_.Give(room);
      return false;
    }
    std::memcpy(reserved, small_.data(), room_);
    mapped_ = static_cast<char*>(reserved);
    reserved_ = reserve;
  } else if (::mprotect(mapped_, room, PROT_READ | PROT_WRITE) != 0) {
    budget_.Give(room - mappedRoom);
    return false;
  }
  room_ = room;
  return true;
}

void FrameBuffer::Reset() {
  if (mapped_ != nullptr) {
    ::munmap(mapped_, reserved_);
    budget_.Give(room_);
    mapped_ = nullptr;
    reserved_ = 0;
  }
  room_ = 0;
}

}  // namespace tarsel::server
