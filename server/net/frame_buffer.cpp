#include "net/frame_buffer.h"

#include <sys/mman.h>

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

// Mapped pages are touched only as bytes are written into them, and mremap
// moves them rather than copying: growing in small steps stays cheap.
bool FrameBuffer::Grow(std::size_t room, std::size_t) {
  if (room <= room_) return true;
  if (room <= kSmallRoom) {
    small_.resize(room);
    room_ = room;
    return true;
  }
  const std::size_t mappedRoom = mapped_ != nullptr ? room_ : 0;
  if (!budget_.Take(room - mappedRoom)) return false;
  void* grown = mapped_ != nullptr ? ::mremap(mapped_, mappedRoom, room, MREMAP_MAYMOVE)
                                   : ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) {
    budget_.Give(room - mappedRoom);
    return false;
  }
  if (mapped_ == nullptr) std::memcpy(grown, small_.data(), room_);
  mapped_ = static_cast<char*>(grown);
  room_ = room;
  return true;
}

void FrameBuffer::Reset() {
  if (mapped_ != nullptr) {
    ::munmap(mapped_, room_);
    budget_.Give(room_);
    mapped_ = nullptr;
  }
  room_ = 0;
}

}  // namespace tarsel::server
