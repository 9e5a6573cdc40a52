#include "orvik/support/stack.hpp"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvik::detail {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRedZone = std::size_t{1} << 20;
#else
constexpr std::size_t kRedZone = std::size_t{256} << 10;
#endif
// Pages of a thread's stack are committed only when touched, so a generous
// size costs address space, not memory.
constexpr std::size_t kNewStackSize = std::size_t{256} << 20;

// The lowest usable address of this thread's stack, found once per thread.
std::uintptr_t stack_low_end() noexcept {
  thread_local std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* address = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &address, &size);
    std::size_t guard = 0;
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<std::uintptr_t>(address) + guard;
  }();
  return low;
}

void* thread_entry(void* arg) {
  const auto& body = *static_cast<const std::function<void()>*>(arg);
  body();
  return nullptr;
}

}  // namespace

std::size_t remaining_stack() noexcept {
  std::uintptr_t low = stack_low_end();
  // Unknown bounds: report plenty, recursion stays where it is.
  if (low == 0) return SIZE_MAX;
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

std::size_t stack_red_zone() noexcept {
  return kRedZone;
}

void run_on_new_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kNewStackSize);
  pthread_t thread;
  int error =
      pthread_create(&thread, &attr, &thread_entry, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (error != 0) {
    throw std::runtime_error(std::string("cannot start a thread for a deep value: ") +
                             std::strerror(error));
  }
  pthread_join(thread, nullptr);
}

}  // namespace orvik::detail
