#include "protocol/frame.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace tarsel {

RequestParam BytesParam(std::string_view bytes, int tag) {
  RequestParam param;
  param.kind = RequestParam::Kind::kBytes;
  param.tag = tag;
  param.bytes = bytes;
  return param;
}

// The length is taken with strlen, so the text must end in a null, which is not sent.
RequestParam TextParam(const char* text, int tag) {
  RequestParam param;
  param.kind = RequestParam::Kind::kText;
  param.tag = tag;
  param.text = text;
  return param;
}

// The lowest `width` bytes are written, low byte first: 0x12345 with width 2 is sent as 45 23.
RequestParam IntegerParam(std::int32_t value, int width, int tag) {
  RequestParam param;
  param.kind = RequestParam::Kind::kInteger;
  param.tag = tag;
  param.integer = value;
  param.integerWidth = width;
  return param;
}

// Keeps the address of `source`, which must therefore live until the frame has been built and its
// bytes written.
RequestParam SourceParam(ParamSource& source, int tag) {
  RequestParam param;
  param.kind = RequestParam::Kind::kSource;
  param.tag = tag;
  param.source = &source;
  return param;
}

RequestParam NoDataParam(int tag) {
  RequestParam param;
  param.kind = RequestParam::Kind::kNoData;
  param.tag = tag;
  return param;
}

Failure LayOutFrame(std::int32_t opcode, const RequestParam* params, std::size_t count,
                    ByteBuffer& frame, SourcePlace& place) {
  constexpr std::size_t kMaxParams = 255;
  if (count > kMaxParams) return Failure::kFrameTooLarge;
  std::uint64_t lengths[kMaxParams];
  std::uint64_t total = HeaderSize(count);
  place = SourcePlace{};
  for (std::size_t i = 0; i < count; ++i) {
    const RequestParam& param = params[i];
    switch (param.kind) {
      case RequestParam::Kind::kBytes:
        lengths[i] = param.bytes.size();
        break;
      case RequestParam::Kind::kText:
        lengths[i] = std::strlen(param.text);
        break;
      case RequestParam::Kind::kInteger:
        lengths[i] = static_cast<std::uint64_t>(param.integerWidth);
        break;
      case RequestParam::Kind::kSource:
        if (!param.source->Measure(&lengths[i])) return Failure::kSourceFailed;
        break;
      case RequestParam::Kind::kNoData:
        lengths[i] = 0;
        break;
    }
    if (lengths[i] > kMaxFrameLength) return Failure::kFrameTooLarge;
    total += lengths[i];
  }
  if (total > kMaxFrameLength) return Failure::kFrameTooLarge;

  std::uint64_t sourceLength = 0;
  int sources = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (params[i].kind != RequestParam::Kind::kSource) continue;
    sourceLength += lengths[i];
    ++sources;
  }
  // A frame has one place for a source's bytes to come in.
  if (sources > 1) return Failure::kSourceFailed;
  frame.clear();
  frame.resize(static_cast<std::size_t>(total - sourceLength));
  char* out = frame.data();
  StoreInt32(out, static_cast<std::int32_t>(total));
  StoreLittleEndian(out + 4, static_cast<std::uint16_t>(MSG_MARK), 2);
  StoreInt32(out + 6, MSG_STAMP);
  StoreInt32(out + 10, opcode);
  out[14] = static_cast<char>(count);

  std::size_t offset = HeaderSize(count);
  // Where the next bytes go in `frame`: behind the offset by the source's
  // bytes left out before them.
  std::size_t at = offset;
  for (std::size_t i = 0; i < count; ++i) {
    const RequestParam& param = params[i];
    char* descriptor = out + HeaderSize(i);
    const int tag = param.tag == kTagOfOpcode ? opcode : param.tag;
    descriptor[0] = static_cast<char>(tag);
    const bool noData = param.kind == RequestParam::Kind::kNoData;
    StoreInt32(descriptor + 1, noData ? 0 : static_cast<std::int32_t>(offset));
    StoreInt32(descriptor + 5, static_cast<std::int32_t>(lengths[i]));
    const auto length = static_cast<std::size_t>(lengths[i]);
    switch (param.kind) {
      case RequestParam::Kind::kBytes:
        if (length != 0) std::memcpy(out + at, param.bytes.data(), length);
        break;
      case RequestParam::Kind::kText:
        if (length != 0) std::memcpy(out + at, param.text, length);
        break;
      case RequestParam::Kind::kInteger:
        StoreLittleEndian(out + at, static_cast<std::uint32_t>(param.integer), param.integerWidth);
        break;
      case RequestParam::Kind::kSource:
        place = SourcePlace{param.source, at, length};
        at -= length;
        break;
      case RequestParam::Kind::kNoData:
        break;
    }
    offset += length;
    at += length;
  }
  return Failure::kNone;
}

Failure BuildFrame(std::int32_t opcode, const RequestParam* params, std::size_t count,
                   ByteBuffer& frame) {
  SourcePlace place;
  const Failure laid = LayOutFrame(opcode, params, count, frame, place);
  if (laid != Failure::kNone || place.source == nullptr) return laid;
  // The bytes after the source's place move up to make room for it.
  const std::size_t after = frame.size() - place.offset;
  frame.resize(frame.size() + place.length);
  char* at = frame.data() + place.offset;
  std::memmove(at + place.length, at, after);
  if (!place.source->WriteTo(at, place.length)) {
    frame.clear();
    return Failure::kSourceFailed;
  }
  return Failure::kNone;
}

MessageHeader ReadMessageHeader(const char* frame) {
  MessageHeader header;
  header.totalLength = LoadInt32(frame);
  header.mark = static_cast<std::int16_t>(LoadLittleEndian(frame + 4, 2));
  header.stamp = LoadInt32(frame + 6);
  header.opcode = LoadInt32(frame + 10);
  header.paramCount = static_cast<std::uint8_t>(frame[14]);
  return header;
}

ParamDescriptor ReadParamDescriptor(const char* frame, std::size_t index) {
  const char* at = frame + HeaderSize(index);
  return ParamDescriptor{static_cast<std::uint8_t>(at[0]), LoadInt32(at + 1), LoadInt32(at + 5)};
}

bool FrameView::HasParam(std::size_t index) const {
  return index < header.paramCount;
}

ParamDescriptor FrameView::Descriptor(std::size_t index) const {
  return ReadParamDescriptor(bytes.data(), index);
}

// Relies on ParseFrame having checked the range, and on the caller having asked HasParam about the
// index.
std::string_view FrameView::Param(std::size_t index) const {
  const ParamDescriptor descriptor = Descriptor(index);
  return bytes.substr(static_cast<std::size_t>(descriptor.offset),
                      static_cast<std::size_t>(descriptor.length));
}

bool ParseFrame(std::string_view bytes, FrameView* view) {
  return ParseFrameHead(bytes, bytes.size(), view);
}

bool ParseFrameHead(std::string_view head, std::size_t frameLength, FrameView* view) {
  if (head.size() < kMessageHeaderSize) return false;
  const MessageHeader header = ReadMessageHeader(head.data());
  if (head.size() < HeaderSize(header.paramCount)) return false;
  for (std::size_t i = 0; i < header.paramCount; ++i) {
    const ParamDescriptor descriptor = ReadParamDescriptor(head.data(), i);
    if (descriptor.offset < 0 || descriptor.length < 0) return false;
    const auto end = static_cast<std::uint64_t>(descriptor.offset) +
                     static_cast<std::uint64_t>(descriptor.length);
    if (end > frameLength) return false;
  }
  view->header = header;
  view->bytes = head;
  return true;
}

}  // namespace tarsel
