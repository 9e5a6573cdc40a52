#include "orvik/json/text_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace orvik::json {
namespace {

// The largest block of at most kLargestHeapBlock freed in this process: the
// allocator's mapping threshold is at least as large from then on (a block
// from its heap was below it, a mapped one raised it).
std::atomic<std::size_t> largest_freed_block{0};

void free_block(char* data, std::size_t capacity) {
  if (data == nullptr) return;
  std::free(data);
  if (capacity > TextBuffer::kLargestHeapBlock) return;
  std::size_t largest = largest_freed_block.load(std::memory_order_relaxed);
  while (capacity > largest &&
         !largest_freed_block.compare_exchange_weak(largest, capacity, std::memory_order_relaxed)) {
  }
}

}  // namespace

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    free_block(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() {
  free_block(data_, capacity_);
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

void TextBuffer::forget_largest_block() {
  largest_freed_block.store(0, std::memory_order_relaxed);
}

void TextBuffer::set_room(std::size_t room) {
  // Half as much again, unless a block freed before had that much: then the
  // threshold already keeps this text and its copy in the heap.
  const std::size_t spared = std::min(room + room / 2, kLargestHeapBlock);
  const bool spare =
      room <= kLargestHeapBlock && spared > largest_freed_block.load(std::memory_order_relaxed);
  const std::size_t capacity = spare ? spared : room;
  void* block = std::realloc(data_, capacity);
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(block);
  room_ = room;
  capacity_ = capacity;
}

}  // namespace orvik::json
