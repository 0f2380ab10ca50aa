// Where a request frame's bytes land: room taken as they arrive, never far
// past them, so that a declared length alone holds no memory; the room of
// large frames, and what large requests' work and answers hold, is counted
// against one budget that all connections share.
#ifndef TARSEL_SERVER_NET_FRAME_BUFFER_H
#define TARSEL_SERVER_NET_FRAME_BUFFER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/frame_assembler.h"

namespace tarsel::server {

class FrameBudget {
 public:
  explicit FrameBudget(std::uint64_t bytes) : limit_(bytes) {}
  // False, with nothing taken, when `bytes` more would pass the limit.
  bool Take(std::uint64_t bytes);
  // Counted whether or not it fits: memory that is already held.
  void Force(std::uint64_t bytes);
  void Give(std::uint64_t bytes);
  std::uint64_t InUse() const { return taken_.load(std::memory_order_relaxed); }
  std::uint64_t Limit() const { return limit_; }

  // A frame holding room counts as one of the frames the budget is shared
  // by; beyond its first step none grows past an equal share of them.
  void JoinHolders();
  void LeaveHolders();
  bool WithinShare(std::uint64_t holding) const;

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> holders_{0};
};

// What a large request's work and then its answer hold, beside its frame;
// given back whole when released or destroyed.
class AnswerReservation {
 public:
  explicit AnswerReservation(FrameBudget& budget) : budget_(budget) {}
  ~AnswerReservation() { Release(); }
  AnswerReservation(const AnswerReservation&) = delete;
  AnswerReservation& operator=(const AnswerReservation&) = delete;

  // False, with nothing held, when `bytes` do not fit.
  bool Take(std::uint64_t bytes);
  // Holds exactly `bytes` from now on if anything is held: the answer is
  // built by then, and counts as it is.
  void Resize(std::uint64_t bytes);
  void Release();

 private:
  FrameBudget& budget_;
  std::uint64_t held_ = 0;
};

class FrameBuffer final : public FrameStorage {
 public:
  // Up to this room is ordinary memory, kept from frame to frame and not
  // counted; beyond it the room is mapped pages that grow in place.
  static constexpr std::size_t kSmallRoom = 64 * 1024;

  explicit FrameBuffer(FrameBudget& budget) : budget_(budget) {}
  ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Room for `room` bytes in all, the bytes there kept, and no more: whoever
  // reads asks in steps, so that the budget holds about what has come. False,
  // with nothing changed, when the budget, the frame's share of it or the
  // system has no more.
  bool Grow(std::size_t room, std::size_t declared) override;
  char* data() override { return mapped_ != nullptr ? mapped_ : small_.data(); }
  std::size_t room() const override { return room_; }
  // Gives back a large frame's pages and budget.
  void Reset();

 private:
  bool Map(std::size_t room, std::size_t declared);

  FrameBudget& budget_;
  std::string small_;
  char* mapped_ = nullptr;
  // The address space kept for the frame: its declared length.
  std::size_t reserved_ = 0;
  std::size_t room_ = 0;
};

}  // namespace tarsel::server

#endif
