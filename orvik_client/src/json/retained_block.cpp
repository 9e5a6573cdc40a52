#include "orvik/json/retained_block.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace orvik::json {
namespace {

// Trivially destructible and constant-initialized: a thread still writing
// while the process exits meets no destroyed slot, and a child forked while
// another thread held it finds it held for good and keeps nothing.
struct Slot {
  std::atomic_flag held;
  TextBlock block;
};
constinit Slot slot;

bool try_hold() noexcept {
  return !slot.held.test_and_set(std::memory_order_acquire);
}
void let_go() noexcept {
  slot.held.clear(std::memory_order_release);
}

// Lazily frees the whole pages of the block up to the end of its text: the
// allocator's own bytes before the block and any after it share pages that
// stay as they are.
bool free_pages_lazily(const TextBlock& block, std::size_t written) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block.data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t block_end = (start + block.capacity) & ~(page - 1);
  const std::uintptr_t text_end = (start + written + page - 1) & ~(page - 1);
  const std::uintptr_t end = std::min(block_end, text_end);
  if (end <= first) return true;
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_FREE) == 0;
}

}  // namespace

TextBlock RetainedBlock::take() noexcept {
  if (!try_hold()) return {};
  const TextBlock block = std::exchange(slot.block, TextBlock{});
  let_go();
  return block;
}

void RetainedBlock::keep(TextBlock block, std::size_t written) noexcept {
  if (block.capacity > kMostRetained || !free_pages_lazily(block, written) || !try_hold()) {
    std::free(block.data);
    return;
  }
  const TextBlock before = std::exchange(slot.block, block);
  let_go();
  std::free(before.data);
}

void RetainedBlock::release() noexcept {
  if (!try_hold()) return;
  const TextBlock before = std::exchange(slot.block, TextBlock{});
  let_go();
  std::free(before.data);
}

std::size_t RetainedBlock::capacity() noexcept {
  if (!try_hold()) return 0;
  const std::size_t capacity = slot.block.capacity;
  let_go();
  return capacity;
}

}  // namespace orvik::json
