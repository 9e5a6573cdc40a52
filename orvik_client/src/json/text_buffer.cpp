#include "orvik/json/text_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace orvik::json {

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() {
  std::free(data_);
}

void TextBuffer::reserve(std::size_t room) {
  if (room > room_) set_room(room);
}

void TextBuffer::grow(std::size_t needed) {
  // The first block holds a short text whole.
  constexpr std::size_t kFirstRoom = 256;
  if (needed < size_) throw std::bad_alloc();  // the size wrapped around
  std::size_t room = std::max({needed, kFirstRoom, room_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * room_});
  if (needed <= kLargestHeapBlock) room = std::min(room, kLargestHeapBlock);
  set_room(room);
}

void TextBuffer::set_room(std::size_t room) {
  std::size_t capacity = room;
  if (room <= kLargestHeapBlock) capacity = std::min(room + room / 2, kLargestHeapBlock);
  void* block = std::realloc(data_, capacity);
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(block);
  room_ = room;
  capacity_ = capacity;
}

}  // namespace orvik::json
