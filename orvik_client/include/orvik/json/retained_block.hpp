#pragma once

#include <chrono>
#include <cstddef>

namespace orvik::json {

// A malloc'd block of text memory and its size.
struct TextBlock {
  char* data = nullptr;
  std::size_t capacity = 0;
};

// The one large text block the process keeps between texts, so that a text
// as large as an earlier one is written into pages already there instead of
// faulting in fresh ones. A block kept is at most kMostRetained bytes. Its
// pages stay as they are while texts follow each other; once none has been
// kept for kIdleTime, a thread of its own lazily frees them (MADV_FREE): the
// kernel takes them back when memory runs short (a later text then faults
// in what it took), and a block it cannot free so is freed. Writing a page
// lazily freed again costs no fault, but twice what a page kept as it was
// costs, hence the wait. Pages lazily freed still count as the process's
// resident memory until the kernel runs short, which those who watch a
// service by its resident memory would read as its largest document held
// for good: once none has been kept for kGiveBackTime, the thread frees the
// block, as an allocator gives back memory unused for a while, and ends
// (where no thread can start, the pages are lazily freed at once, and the
// block stays until another takes its place). A forked child frees the block
// it inherited: no such thread runs in it, and its copy of pages the parent
// writes again would stay for good.
//
// One slot for all threads, held for two pointer swaps: a thread that finds
// it held takes nothing, or frees its block instead of keeping it, and
// never waits.
class RetainedBlock {
 public:
  static constexpr std::size_t kMostRetained = std::size_t{256} << 20;
  static constexpr std::chrono::milliseconds kIdleTime{1000};
  static constexpr std::chrono::milliseconds kGiveBackTime{5000};

  // The block kept, taken out of the slot; an empty block when there is
  // none (or another thread is in the slot at this instant).
  static TextBlock take() noexcept;
  // Keeps `block` in place of any block kept before (which is freed); frees
  // it instead when it is larger than kMostRetained or another thread is in
  // the slot.
  static void keep(TextBlock block) noexcept;
  // Lazily frees the pages of the block kept now, as kIdleTime without a
  // block kept does.
  static void free_lazily() noexcept;
  // Frees the block kept, if any (none while another thread is in the
  // slot).
  static void release() noexcept;
  // For tests: how long a block kept waits before its pages are lazily
  // freed, kIdleTime unless set; and before it is freed, kGiveBackTime
  // unless set.
  static void set_idle_time(std::chrono::milliseconds idle_time) noexcept;
  static void set_give_back_time(std::chrono::milliseconds give_back_time) noexcept;

  // The size of the block kept; 0 when none is (or another thread is in the
  // slot at this instant).
  static std::size_t capacity() noexcept;
  // Whether a block is kept with its pages lazily freed.
  static bool lazily_freed() noexcept;
};

}  // namespace orvik::json
