// Little-endian integers at any alignment: the only way frame fields are
// written or read.
#ifndef TARSEL_PROTOCOL_BYTE_ORDER_H
#define TARSEL_PROTOCOL_BYTE_ORDER_H

#include <cstdint>

namespace tarsel {

inline void StoreLittleEndian(char* at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

inline std::uint32_t LoadLittleEndian(const char* at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return value;
}

inline void StoreInt32(char* at, std::int32_t value) {
  StoreLittleEndian(at, static_cast<std::uint32_t>(value), 4);
}
inline std::int32_t LoadInt32(const char* at) {
  return static_cast<std::int32_t>(LoadLittleEndian(at, 4));
}

}  // namespace tarsel

#endif
