// The frame that requests and responses share, built and read on bytes only.
#ifndef TARSEL_PROTOCOL_FRAME_H
#define TARSEL_PROTOCOL_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/byte_buffer.h"
#include "protocol/failure.h"

namespace tarsel {

constexpr std::int16_t MSG_MARK = 78;
constexpr std::int32_t MSG_STAMP = 20090218;

// Field offsets: totalLength 0, mark 4, stamp 6, opcode 10, paramCount 14,
// then 9-byte descriptors (tag 0, offset 1, length 5).
constexpr std::size_t kLengthFieldSize = 4;
constexpr std::size_t kMessageHeaderSize = 15;
constexpr std::size_t kParamDescriptorSize = 9;
constexpr std::size_t kMaxFrameLength = 0x7FFFFFFF;

constexpr std::size_t HeaderSize(std::size_t paramCount) {
  return kMessageHeaderSize + kParamDescriptorSize * paramCount;
}

struct MessageHeader {
  std::int32_t totalLength;
  std::int16_t mark;
  std::int32_t stamp;
  std::int32_t opcode;
  std::uint8_t paramCount;
};

struct ParamDescriptor {
  std::uint8_t tag;
  std::int32_t offset;
  std::int32_t length;
};

// Produces a parameter's bytes in order, piece by piece, so that a large
// input (a file) never has to be held whole.
class ParamSource {
 public:
  virtual ~ParamSource() = default;
  // The byte count to come; false when it cannot be known. Throws
  // std::bad_alloc when memory runs out.
  virtual bool Measure(std::uint64_t* length) = 0;
  // Writes exactly the next `size` bytes; false when that many did not come.
  // The pieces asked for add up to the measured count at most.
  virtual bool WriteTo(char* destination, std::size_t size) = 0;
};

// Every descriptor carries the frame's opcode as its tag unless it says
// otherwise.
constexpr int kTagOfOpcode = -1;

struct RequestParam {
  enum class Kind { kBytes, kText, kInteger, kSource, kNoData };
  Kind kind = Kind::kBytes;
  int tag = kTagOfOpcode;
  std::string_view bytes;
  // Measured only when the frame is built, after the caller's checks.
  const char* text = nullptr;
  std::int32_t integer = 0;
  int integerWidth = 4;
  ParamSource* source = nullptr;
};

RequestParam BytesParam(std::string_view bytes, int tag = kTagOfOpcode);
// A NUL-terminated text without its terminator.
RequestParam TextParam(const char* text, int tag = kTagOfOpcode);
RequestParam IntegerParam(std::int32_t value, int width = 4, int tag = kTagOfOpcode);
RequestParam SourceParam(ParamSource& source, int tag = kTagOfOpcode);
// A parameter with no data, whose descriptor says offset 0 and length 0.
RequestParam NoDataParam(int tag = kTagOfOpcode);

// Where a source's bytes belong in a frame laid out without them.
struct SourcePlace {
  ParamSource* source = nullptr;  // none when the frame has no source
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Lays out every byte of the frame but a source's, measured and left out:
// `frame` holds what comes before the source's place and what comes after
// it, allocated once. Sizes are judged before anything is allocated. kNone,
// kFrameTooLarge, or kSourceFailed when a source cannot be measured or a
// frame has more than one.
Failure LayOutFrame(std::int32_t opcode, const RequestParam* params, std::size_t count,
                    ByteBuffer& frame, SourcePlace& place);

// The whole frame in `frame`, allocated once at its exact final size; fails
// as LayOutFrame, or kSourceFailed when a source's bytes did not all come.
Failure BuildFrame(std::int32_t opcode, const RequestParam* params, std::size_t count,
                   ByteBuffer& frame);

MessageHeader ReadMessageHeader(const char* frame);
ParamDescriptor ReadParamDescriptor(const char* frame, std::size_t index);

// The checked view of a received frame: header and descriptors inside it.
struct FrameView {
  MessageHeader header;
  std::string_view bytes;
  // The bytes of parameter `index` (from 0); the caller checks HasParam.
  bool HasParam(std::size_t index) const;
  ParamDescriptor Descriptor(std::size_t index) const;
  std::string_view Param(std::size_t index) const;
};

// True when the frame is at least its header and every descriptor lies
// inside it; nothing outside `bytes` is ever read.
bool ParseFrame(std::string_view bytes, FrameView* view);
// The same for the first bytes of a frame of `frameLength` bytes, as soon as
// they hold the header and every descriptor: each descriptor must lie inside
// the whole frame. Param is then only for a parameter that lies in `head`.
bool ParseFrameHead(std::string_view head, std::size_t frameLength, FrameView* view);

}  // namespace tarsel

#endif
