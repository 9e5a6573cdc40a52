#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvik::http {

namespace detail {
extern std::atomic<std::uint64_t> forks_since_load;
}  // namespace detail

// Which process this is, as far as state of this library's is concerned:
// unchanged in a process for as long as it lives, changed in each child of
// `fork` (once `watch_forks` has succeeded). State that must not cross a
// fork records the generation it was made in; a read costs one relaxed
// load, where `getpid` would cost a system call.
inline std::uint64_t fork_generation() noexcept {
  return detail::forks_since_load.load(std::memory_order_relaxed);
}

// Registers, once per process, the child handler of `fork` that moves the
// generation on; false when it cannot be registered (out of memory).
bool watch_forks() noexcept;

// A value that belongs to the process that made it. The child of a fork
// makes its own, default-made, on first use, and leaves the one it
// inherited exactly as it was: never used, destroyed or freed. The parent's
// threads that were using it, and that may have held its locks as the
// process forked, are not in the child, and what it holds (connections,
// say) may be the parent's. What was inherited stays allocated, once per
// fork: a copy of the parent's pages. Any number of threads may call get()
// at once. `watch_forks` must have succeeded before the first value is made.
template <class T>
class ProcessLocal {
 public:
  ProcessLocal() = default;
  ~ProcessLocal() {
    Entry* entry = entry_.load(std::memory_order_acquire);
    if (entry != nullptr && entry->generation == fork_generation()) delete entry;
  }
  ProcessLocal(const ProcessLocal&) = delete;
  ProcessLocal& operator=(const ProcessLocal&) = delete;

  // The calling process's value, made on its first use.
  T& get() {
    Entry* entry = entry_.load(std::memory_order_acquire);
    if (entry != nullptr && entry->generation == fork_generation()) [[likely]]
      return entry->value;
    return replace(entry);
  }

 private:
  struct Entry {
    explicit Entry(const Entry* inherited) : inherited(inherited) {}
    const std::uint64_t generation = fork_generation();
    // The parent's, which this one replaced: kept as found, never freed.
    const Entry* const inherited;
    T value;
  };

  T& replace(Entry* found) {
    auto fresh = std::make_unique<Entry>(found);
    // Other threads of this process may be making one too: the first to
    // put its own in place wins, and the others free theirs, never used.
    if (entry_.compare_exchange_strong(found, fresh.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      return fresh.release()->value;
    return found->value;
  }

  std::atomic<Entry*> entry_{nullptr};
};

}  // namespace orvik::http
