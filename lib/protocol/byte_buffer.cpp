#include "protocol/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tarsel {

ByteBuffer::ByteBuffer(std::string_view bytes) {
  append(bytes.data(), bytes.size());
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  append(other.data(), other.size_);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    ByteBuffer copy(other);
    swap(copy);
  }
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept {
  swap(other);
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  ByteBuffer moved(std::move(other));
  swap(moved);
  return *this;
}

ByteBuffer::~ByteBuffer() {
  std::free(begin_);
}

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_ - front_) return;
  if (front_ != 0) {
    if (size_ != 0) std::memmove(begin_, begin_ + front_, size_);
    front_ = 0;
    if (capacity <= capacity_) return;
  }
  void* grown = std::realloc(begin_, capacity);
  if (grown == nullptr) throw std::bad_alloc();
  begin_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

char* ByteBuffer::PrepareAppend(std::size_t count) {
  if (count > capacity() - size_) {
    if (count > static_cast<std::size_t>(-1) - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + count;
    const std::size_t doubled =
        capacity() > static_cast<std::size_t>(-1) / 2 ? needed : capacity() * 2;
    reserve(doubled > needed ? doubled : needed);
  }
  return data() + size_;
}

void ByteBuffer::resize(std::size_t size) {
  if (size > size_) {
    reserve(size);
    std::memset(data() + size_, 0, size - size_);
  }
  size_ = size;
}

void ByteBuffer::append(const char* bytes, std::size_t count) {
  if (count == 0) return;
  std::memcpy(PrepareAppend(count), bytes, count);
  CommitAppend(count);
}

void ByteBuffer::KeepRange(std::size_t offset, std::size_t count) {
  front_ += offset;
  size_ = count;
}

void ByteBuffer::swap(ByteBuffer& other) noexcept {
  std::swap(begin_, other.begin_);
  std::swap(front_, other.front_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

}  // namespace tarsel
