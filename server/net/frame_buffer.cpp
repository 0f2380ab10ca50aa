/*
 * Grows a frame's memory in steps and charges large frames to a shared budget. A FrameBuffer
 * begins in small_, moves once to mapped pages when it needs more than kSmallRoom, and then
 * extends them in place. Budget is taken before pages are opened and given back if that fails, so
 * what is charged matches room_. AnswerReservation keeps a similar account for a request's work
 * and answer.
 */
#include "net/frame_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace tarsel::server {

bool FrameBudget::Take(std::uint64_t bytes) {
  // Adding first means that two racing calls cannot both slip under the limit, though one may be
  // refused over bytes the other is about to take back.
  const std::uint64_t before = taken_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= limit_) return true;
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

void FrameBudget::Force(std::uint64_t bytes) {
  taken_.fetch_add(bytes, std::memory_order_relaxed);
}

void FrameBudget::Give(std::uint64_t bytes) {
  taken_.fetch_sub(bytes, std::memory_order_relaxed);
}

void FrameBudget::JoinHolders() {
  holders_.fetch_add(1, std::memory_order_relaxed);
}

void FrameBudget::LeaveHolders() {
  holders_.fetch_sub(1, std::memory_order_relaxed);
}

bool FrameBudget::WithinShare(std::uint64_t holding) const {
  // At least 1, to avoid dividing by zero. With a limit of 100 and four holders the share is 25; a
  // frame already above it keeps its room but cannot grow.
  const std::uint64_t holders =
      std::max<std::uint64_t>(1, holders_.load(std::memory_order_relaxed));
  return holding <= limit_ / holders;
}

bool AnswerReservation::Take(std::uint64_t bytes) {
  Release();
  if (!budget_.Take(bytes)) return false;
  held_ = bytes;
  return true;
}

void AnswerReservation::Resize(std::uint64_t bytes) {
  if (held_ == 0) return;
  if (bytes > held_) {
    budget_.Force(bytes - held_);
  } else {
    budget_.Give(held_ - bytes);
  }
  held_ = bytes;
}

void AnswerReservation::Release() {
  budget_.Give(held_);
  held_ = 0;
}

FrameBuffer::~FrameBuffer() {
  Reset();
}

// Pages are opened for use as the room grows: nothing moves or is copied,
// and a page holds memory only once bytes are written into it.
bool FrameBuffer::Grow(std::size_t room, std::size_t declared) {
  if (room <= room_) return true;
  if (room <= kSmallRoom) {
    // This may move the bytes, as Map does, so a pointer from data() must be fetched again after
    // growing.
    small_.resize(room);
    room_ = room;
    return true;
  }
  if (mapped_ == nullptr) return Map(room, declared);
  if (room > reserved_ || !budget_.WithinShare(room)) return false;
  if (!budget_.Take(room - room_)) return false;
  if (::mprotect(mapped_, room, PROT_READ | PROT_WRITE) != 0) {
    budget_.Give(room - room_);
    return false;
  }
  room_ = room;
  return true;
}

// The whole declared length is reserved as address space only, and the
// small room's bytes move there once.
bool FrameBuffer::Map(std::size_t room, std::size_t declared) {
  if (!budget_.Take(room)) return false;
  const std::size_t reserve = std::max(room, declared) + kAnswerSlack;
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
  // Copies room_ bytes, not all of small_, which may still hold an earlier frame's bytes after a
  // Reset.
  std::memcpy(reserved, small_.data(), room_);
  mapped_ = static_cast<char*>(reserved);
  reserved_ = reserve;
  room_ = room;
  // Joined only once nothing can fail, to pair with the one LeaveHolders in Reset.
  budget_.JoinHolders();
  return true;
}

void FrameBuffer::Reset() {
  if (mapped_ != nullptr) {
    ::munmap(mapped_, reserved_);
    budget_.Give(room_);
    budget_.LeaveHolders();
    mapped_ = nullptr;
    reserved_ = 0;
  }
  // The next frame starts empty, while small_ keeps its memory for it.
  room_ = 0;
}

}  // namespace tarsel::server
