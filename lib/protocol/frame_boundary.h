// Where each frame of a stream ends, for a peer that needs none of a frame's
// bytes beyond its length field: it follows the lengths and counts the rest.
#ifndef TARSEL_PROTOCOL_FRAME_BOUNDARY_H
#define TARSEL_PROTOCOL_FRAME_BOUNDARY_H

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace tarsel {

class FrameBoundary {
 public:
  // How many of the `size` bytes at `data` belong to the frame under way;
  // *ended says whether they end it, and the next call then starts on the
  // next frame. A length below the length field's own size ends the frame
  // with its length field.
  std::size_t Pass(const char* data, std::size_t size, bool* ended);
  // The length the frame declares, as the wire has it; 0 until its length
  // field is in. It stays until the next frame's first byte is passed.
  std::int32_t declared() const { return declared_; }

 private:
  char lengthField_[kLengthFieldSize] = {};
  std::size_t lengthHave_ = 0;
  std::int32_t declared_ = 0;
  std::uint64_t left_ = 0;
  bool ended_ = false;
};

}  // namespace tarsel

#endif
