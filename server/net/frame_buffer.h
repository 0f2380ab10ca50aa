// Where a request frame's bytes land: room taken as they arrive, never far
// past them, so that a declared length alone holds no memory; the room of
// large frames is counted against one budget that all connections share.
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
  void Give(std::uint64_t bytes);

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> taken_{0};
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
  // with nothing changed, when the budget or the system has no more.
  bool Grow(std::size_t room, std::size_t declared) override;
  char* data() override { return mapped_ != nullptr ? mapped_ : small_.data(); }
  std::size_t room() const override { return room_; }
  // Gives back a large frame's pages and budget.
  void Reset();

 private:
  FrameBudget& budget_;
  std::string small_;
  char* mapped_ = nullptr;
  // The address space kept for the frame: its declared length.
  std::size_t reserved_ = 0;
  std::size_t room_ = 0;
};

}  // namespace tarsel::server

#endif
