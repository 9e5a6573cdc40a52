#pragma once

#include <cstddef>

namespace orvik::json {

// A malloc'd block of text memory and its size.
struct TextBlock {
  char* data = nullptr;
  std::size_t capacity = 0;
};

// The one large text block the process keeps between texts, so that a text
// as large as an earlier one is written into pages already there instead of
// faulting in fresh ones. A block kept is at most kMostRetained bytes, its
// pages lazily freed (MADV_FREE): the kernel takes them back when memory
// runs short (a later text then faults in what it took), and a block it
// cannot free so is not kept. One slot for all threads, held for two
// pointer swaps: a thread that finds it held takes nothing, or frees its
// block instead of keeping it, and never waits.
class RetainedBlock {
 public:
  static constexpr std::size_t kMostRetained = std::size_t{256} << 20;

  // The block kept, taken out of the slot; an empty block when there is
  // none (or another thread is in the slot at this instant).
  static TextBlock take() noexcept;
  // Keeps `block`, whose text is `written` bytes long, in place of any
  // block kept before (which is freed); frees it instead when it is larger
  // than kMostRetained, its pages cannot be lazily freed or another thread
  // is in the slot.
  static void keep(TextBlock block, std::size_t written) noexcept;
  // Frees the block kept, if any (none while another thread is in the
  // slot).
  static void release() noexcept;
  // The size of the block kept; 0 when none is (or another thread is in the
  // slot at this instant).
  static std::size_t capacity() noexcept;
};

}  // namespace orvik::json
