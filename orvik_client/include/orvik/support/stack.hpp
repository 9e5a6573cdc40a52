#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvik {

// Value trees have no depth limit (every Python operator adds a level), so
// every recursive walk over them calls `with_stack` once per level. When the
// current thread's stack runs low, the rest of the recursion continues on a
// fresh, large stack owned by a helper thread that the caller waits for;
// the caller's frames stay where they are. This keeps recursive code plain
// while no depth that fits in memory overflows a stack.

namespace detail {
// Bytes left on the current thread's stack below the caller's frame.
std::size_t remaining_stack() noexcept;
// The margin below which recursion moves to a new stack.
std::size_t stack_red_zone() noexcept;
// Runs `body` on a new thread with a large stack and waits for it.
void run_on_new_stack(const std::function<void()>& body);
}  // namespace detail

// Runs `f` here when at least `needed` bytes of stack remain, else on a new
// stack. For a call into code that recurses where we cannot reach (a
// library's parser) and whose worst depth is bounded and measured. Throws
// std::runtime_error when no thread can be started.
template <class F>
decltype(auto) with_stack(std::size_t needed, F&& f) {
  using R = std::invoke_result_t<F&>;
  if (detail::remaining_stack() >= needed) {
    return std::invoke(f);
  }
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    detail::run_on_new_stack([&] {
      try {
        std::invoke(f);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else if constexpr (std::is_reference_v<R>) {
    std::remove_reference_t<R>* result = nullptr;
    detail::run_on_new_stack([&] {
      try {
        result = &std::invoke(f);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return static_cast<R>(*result);
  } else {
    std::optional<R> result;
    detail::run_on_new_stack([&] {
      try {
        result.emplace(std::invoke(f));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return R(std::move(*result));
  }
}

template <class F>
decltype(auto) with_stack(F&& f) {
  return with_stack(detail::stack_red_zone(), std::forward<F>(f));
}

}  // namespace orvik
