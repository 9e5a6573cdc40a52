#include "orvik/json/text_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "orvik/json/retained_block.hpp"

namespace orvik::json {
namespace {

// The largest block of at most kLargestHeapBlock freed in this process: the
// allocator's mapping threshold is at least as large from then on (a block
// from its heap was below it, a mapped one raised it).
std::atomic<std::size_t> largest_freed_block{0};

// A block past kLargestHeapBlock is offered to RetainedBlock: malloc would
// give its pages back, and map fresh ones for the next text.
void free_block(char* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (capacity > TextBuffer::kLargestHeapBlock) {
    RetainedBlock::keep({data, capacity});
    return;
  }
  std::free(data);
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
      capacity_(std::exchange(other.capacity_, 0)),
      reused_(std::exchange(other.reused_, false)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    free_block(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    reused_ = std::exchange(other.reused_, false);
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

bool TextBuffer::take_retained_block(std::size_t room) {
  TextBlock block = RetainedBlock::take();
  if (block.data == nullptr) return false;
  if (block.capacity < room) {
    // Grown in place or remapped, its pages kept.
    void* grown = std::realloc(block.data, room);
    if (grown == nullptr) {
      std::free(block.data);
      return false;
    }
    block = {static_cast<char*>(grown), room};
  }
  if (size_ > 0) std::memcpy(block.data, data_, size_);
  free_block(data_, capacity_);
  data_ = block.data;
  room_ = block.capacity;
  capacity_ = block.capacity;
  reused_ = true;
  return true;
}

void TextBuffer::set_room(std::size_t room) {
  // The first block past the heap's: the one kept from an earlier text.
  if (room > kLargestHeapBlock && capacity_ <= kLargestHeapBlock && take_retained_block(room)) {
    return;
  }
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
