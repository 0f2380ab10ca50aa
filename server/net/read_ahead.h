// Bytes read from a connection past what the frame being put together
// wanted: a small request comes in one receive with its length, and a
// pipelined client's next frame waits here instead of in the kernel.
#ifndef TARSEL_SERVER_NET_READ_AHEAD_H
#define TARSEL_SERVER_NET_READ_AHEAD_H

#include <array>
#include <cstddef>

namespace tarsel::server {

class ReadAhead {
 public:
  // Room enough for most requests whole, small enough to keep in every
  // session outside the frame memory's budget.
  static constexpr std::size_t kSize = 4096;

  bool empty() const { return begin_ == end_; }
  std::size_t size() const { return end_ - begin_; }
  const char* data() const { return bytes_.data() + begin_; }
  void Consume(std::size_t count) { begin_ += count; }

  // Only while empty, so that what is kept never moves.
  char* Space() {
    begin_ = end_ = 0;
    return bytes_.data();
  }
  void Filled(std::size_t count) { end_ = count; }

 private:
  std::array<char, kSize> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tarsel::server

#endif
