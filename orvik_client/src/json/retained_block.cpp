#include "orvik/json/retained_block.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orvik::json {
namespace {

using Clock = std::chrono::steady_clock;

// All trivially destructible and constant-initialized: a thread still
// writing, or the releasing thread, while the process exits meets nothing
// destroyed.
struct Slot {
  std::atomic_flag held;
  TextBlock block;
  // Whether the block's pages may have been written since they were last
  // lazily freed.
  bool written = false;
};
constinit Slot slot;
// When a block was last kept, in Clock's ticks.
constinit std::atomic<Clock::rep> last_kept{0};
// Whether a thread that lazily frees the block once idle, and frees it
// later, runs.
constinit std::atomic<bool> releasing{false};
constinit std::atomic<std::chrono::milliseconds::rep> idle_time{RetainedBlock::kIdleTime.count()};
constinit std::atomic<std::chrono::milliseconds::rep> give_back_time{
    RetainedBlock::kGiveBackTime.count()};
// How often the thread looks again: a shorter idle time set meanwhile
// counts from then on.
constexpr std::chrono::milliseconds kLookAgain{100};
// The thread's stack: it calls madvise and sleeps.
constexpr std::size_t kReleasingStack = std::size_t{256} << 10;

bool try_hold() noexcept {
  return !slot.held.test_and_set();
}
void let_go() noexcept {
  slot.held.clear();
}

// The block kept, taken out of the slot, if its pages may have been written
// since they were lazily freed; an empty block otherwise (and when the slot
// is held).
TextBlock take_written() noexcept {
  if (!try_hold()) return {};
  TextBlock block;
  if (slot.written) block = std::exchange(slot.block, TextBlock{});
  let_go();
  return block;
}

// Whether a block is kept (true when the slot is held at this instant: one
// may be).
bool kept_any() noexcept {
  if (!try_hold()) return true;
  const bool kept = slot.block.data != nullptr;
  let_go();
  return kept;
}

// Frees the block kept unless one was kept after `kept_at` (the last_kept
// read that found the block idle); false when it was, or when the slot is
// held at this instant. keep() notes its time before it fills the slot, so a
// block put there after the test is not taken.
bool give_back_if_kept_by(Clock::rep kept_at) noexcept {
  if (!try_hold()) return false;
  if (last_kept.load() != kept_at) {
    let_go();
    return false;
  }
  const TextBlock block = std::exchange(slot.block, TextBlock{});
  let_go();
  std::free(block.data);
  return true;
}

// The whole pages of the block: the allocator's own bytes before and after
// it share pages that stay as they are.
bool free_pages_lazily(const TextBlock& block) noexcept {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block.data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + block.capacity) & ~(page - 1);
  if (end <= first) return true;
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_FREE) == 0;
}

// The child has no thread to lazily free the block it inherited, whose pages
// the parent may write again (the child's copy would then stay for good):
// freed here, unless another thread held the slot as the process forked
// (for two pointer swaps: the child then keeps no block ever).
void after_fork_in_child() {
  releasing.store(false);
  RetainedBlock::release();
}

void* release_when_idle(void*) {
  // As tools that list a process's threads show it.
  pthread_setname_np(pthread_self(), "orvik-text-idle");
  for (;;) {
    const Clock::rep kept_at = last_kept.load();
    const Clock::time_point kept = Clock::time_point(Clock::duration(kept_at));
    const Clock::time_point lazily_free_at = kept + std::chrono::milliseconds(idle_time.load());
    const Clock::time_point give_back_at = kept + std::chrono::milliseconds(give_back_time.load());
    const Clock::time_point now = Clock::now();
    if (now >= give_back_at) {
      // A block kept since is looked at again with its own time.
      if (!give_back_if_kept_by(kept_at)) {
        std::this_thread::yield();
        continue;
      }
      releasing.store(false);
      // A block kept since, or one the slot was held for, finds no thread
      // to start when this one still ran: this one goes on, unless another
      // took over.
      if (!kept_any() || releasing.exchange(true)) return nullptr;
      continue;
    }
    if (now >= lazily_free_at) RetainedBlock::free_lazily();
    const Clock::time_point next = now < lazily_free_at ? lazily_free_at : give_back_at;
    std::this_thread::sleep_until(std::min(next, now + kLookAgain));
  }
}

// Whether a thread now lazily frees the block once idle: false where the
// child of a fork could not be told to free its copy, or no thread starts.
// The thread takes no signal: one meant for the program goes to a thread of
// the program's.
bool start_releasing() noexcept {
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  if (!fork_handled) return false;
  if (releasing.exchange(true)) return true;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kReleasingStack);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, &release_when_idle, nullptr) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) releasing.store(false);
  return started;
}

}  // namespace

TextBlock RetainedBlock::take() noexcept {
  if (!try_hold()) return {};
  const TextBlock block = std::exchange(slot.block, TextBlock{});
  let_go();
  return block;
}

void RetainedBlock::keep(TextBlock block) noexcept {
  if (block.capacity > kMostRetained) {
    std::free(block.data);
    return;
  }
  last_kept.store(Clock::now().time_since_epoch().count());
  if (!try_hold()) {
    std::free(block.data);
    return;
  }
  const TextBlock before = std::exchange(slot.block, block);
  slot.written = true;
  let_go();
  std::free(before.data);
  if (!start_releasing()) free_lazily();
}

void RetainedBlock::free_lazily() noexcept {
  const TextBlock block = take_written();
  if (block.data == nullptr) return;
  // A block the kernel cannot lazily free, or one kept meanwhile in its
  // place, is freed.
  if (!free_pages_lazily(block) || !try_hold()) {
    std::free(block.data);
    return;
  }
  TextBlock spare = block;
  if (slot.block.data == nullptr) {
    slot.block = std::exchange(spare, TextBlock{});
    slot.written = false;
  }
  let_go();
  std::free(spare.data);
}

void RetainedBlock::release() noexcept {
  std::free(take().data);
}

void RetainedBlock::set_idle_time(std::chrono::milliseconds time) noexcept {
  idle_time.store(time.count());
}

void RetainedBlock::set_give_back_time(std::chrono::milliseconds time) noexcept {
  give_back_time.store(time.count());
}

std::size_t RetainedBlock::capacity() noexcept {
  if (!try_hold()) return 0;
  const std::size_t capacity = slot.block.capacity;
  let_go();
  return capacity;
}

bool RetainedBlock::lazily_freed() noexcept {
  if (!try_hold()) return false;
  const bool lazily_freed = slot.block.data != nullptr && !slot.written;
  let_go();
  return lazily_freed;
}

}  // namespace orvik::json
