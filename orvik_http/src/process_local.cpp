#include "orvik/http/process_local.hpp"

#include <pthread.h>

namespace orvik::http {

namespace detail {
std::atomic<std::uint64_t> forks_since_load{0};
}  // namespace detail

namespace {
// Runs in the child alone, before `fork` returns there: a lock-free atomic
// step is all it does, as only async-signal-safe work is allowed there.
void after_fork_in_child() {
  detail::forks_since_load.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

bool watch_forks() noexcept {
  static const bool watched = ::pthread_atfork(nullptr, nullptr, &after_fork_in_child) == 0;
  return watched;
}

}  // namespace orvik::http
