#pragma once

#include <atomic>
#include <cstdint>

namespace orvik::http {

namespace detail {
extern std::atomic<std::uint64_t> forks_since_load;
}  // namespace detail

// Which process this is, as far as state made by this library is concerned:
// unchanged in a process for as long as it lives, changed in each child of
// `fork` (from when `watch_forks` has succeeded once). State that must not
// cross a fork (connections, and what guards them) records the generation
// it was made in; a read costs one relaxed load, where a `getpid` would
// cost a system call on every request.
inline std::uint64_t fork_generation() noexcept {
  return detail::forks_since_load.load(std::memory_order_relaxed);
}

// Registers the child handler of `fork` that moves the generation on, once
// per process; false when it cannot be registered (out of memory). Called
// before the first state that records a generation is made.
bool watch_forks() noexcept;

}  // namespace orvik::http
