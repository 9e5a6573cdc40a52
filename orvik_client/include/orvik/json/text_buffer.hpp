#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orvik::json {

// A growing text in one malloc'd block, grown by realloc, for texts that
// may be long and are copied once and freed (build_json's). std::string
// grows by copying into a new block; realloc extends a block at the top of
// the heap in place and moves a mapped one by remapping its pages, so the
// text is mostly not copied on the way and touches each page once.
//
// Its blocks are shaped for glibc's malloc, so that a next text of about
// the same size is written into pages the allocator kept instead of fresh
// ones (each a page fault): malloc maps a block of its own for a request at
// or above its mapping threshold and, when such a block is freed, raises the
// threshold to its size, up to 32 MiB; smaller blocks come from its heap,
// which gives its free top back to the system once that is larger than
// twice the threshold. So a block holds its room and half as much again, up
// to kLargestHeapBlock: mapped and freed on a first call, it raises the
// threshold so far that the next text and its copy (as long) fit under it
// twice, and the heap keeps both. Pages never written take no memory, so
// the extra half costs address space only. Once a block that large has been
// freed in the process the threshold stays at least as high, and a block
// holds just its room: the text's copy then lies where earlier ones lay, in
// memory the processor has most likely cached, instead of past an unused
// half.
//
// malloc would map a block past kLargestHeapBlock afresh for every text and
// unmap it when freed. Such a block is offered to RetainedBlock instead,
// which keeps one between texts (its pages lazily freed once idle, the block
// freed after a longer idle), and the first block a text needs past
// kLargestHeapBlock is the one kept, when there is one (grown if too small).
// Pages are plain: transparent huge pages write a large text faster, but
// faulting them in stalled some first calls of a process, and on fragmented
// memory the kernel compacts memory in the faulting thread.
//
// Not null-terminated. Throws std::bad_alloc when memory runs out.
class TextBuffer {
 public:
  // The largest block glibc's malloc serves from its heap once it has
  // freed a mapped block that large (its threshold rises up to 32 MiB, the
  // block's header and page rounding included). A text that fits gets a
  // block no larger: a larger one is mapped afresh for every text.
  static constexpr std::size_t kLargestHeapBlock = (std::size_t{32} << 20) - (std::size_t{8} << 10);

  TextBuffer() = default;
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // How long the text may grow before the block grows.
  std::size_t room() const { return room_; }
  // The block's size.
  std::size_t capacity() const { return capacity_; }
  // Whether the block is one kept from an earlier text.
  bool reused() const { return reused_; }

  // Room for a text of at least `room` bytes, in one step.
  void reserve(std::size_t room);

  // For tests: as if no block had been freed yet in the process.
  static void forget_largest_block();

  // `text` must not point into this buffer.
  void append(const char* text, std::size_t size) {
    if (size == 0) return;
    if (size > room_ - size_) grow(size_ + size);
    std::memcpy(data_ + size_, text, size);
    size_ += size;
  }
  void append(std::size_t count, char c) {
    if (count == 0) return;
    if (count > room_ - size_) grow(size_ + count);
    std::memset(data_ + size_, c, count);
    size_ += count;
  }
  TextBuffer& operator+=(char c) {
    if (size_ == room_) grow(size_ + 1);
    data_[size_++] = c;
    return *this;
  }

 private:
  // Room for at least `needed` bytes and twice the room so far (up to
  // kLargestHeapBlock, where that is enough).
  void grow(std::size_t needed);
  void set_room(std::size_t room);
  // Moves the text into the block RetainedBlock kept, given room for at
  // least `room` bytes; false when none was kept or it could not grow.
  bool take_retained_block(std::size_t room);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::size_t capacity_ = 0;
  bool reused_ = false;
};

}  // namespace orvik::json
