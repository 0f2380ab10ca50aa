// A growable contiguous byte array for frames and payloads.
#ifndef TARSEL_PROTOCOL_BYTE_BUFFER_H
#define TARSEL_PROTOCOL_BYTE_BUFFER_H

#include <cstddef>
#include <string_view>

namespace tarsel {

// Grows with realloc rather than allocate-and-copy, so that a large frame
// does not hold its old and new storage at once where the system can move
// pages instead. Allocation failure throws std::bad_alloc.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::string_view bytes);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  char* data() { return begin_ + front_; }
  const char* data() const { return begin_ + front_; }
  std::size_t size() const { return size_; }
  // Room from data() on.
  std::size_t capacity() const { return capacity_ - front_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }

  void clear() {
    size_ = 0;
    front_ = 0;
  }
  // New bytes are zero.
  void resize(std::size_t size);
  void reserve(std::size_t capacity);
  void append(const char* bytes, std::size_t count);
  // Room for at least count more bytes, without zeroing them; the caller
  // fills a prefix and commits it.
  char* PrepareAppend(std::size_t count);
  void CommitAppend(std::size_t count) { size_ += count; }
  // Keeps only bytes [offset, offset + count). They stay where they are, so
  // that a large answer cut out of its frame is never copied.
  void KeepRange(std::size_t offset, std::size_t count);
  void swap(ByteBuffer& other) noexcept;

 private:
  char* begin_ = nullptr;
  // Where data() starts within the allocation, after a KeepRange.
  std::size_t front_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarsel

#endif
