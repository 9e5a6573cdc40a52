#pragma once

// Hostile nesting for tests of readers that must not recurse once per level
// of their input: repeated text, and a thread with a small stack to read it
// on, which such a reader would overflow many times over; and how much stack
// a bounded reader takes at its worst.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvik::test_support {

inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

inline constexpr std::size_t kSmallStack = std::size_t{256} << 10;
// As small as programs give threads when they start many of them
// (threading.stack_size(64 * 1024) in Python).
inline constexpr std::size_t kTinyStack = std::size_t{64} << 10;

// Runs `work` on a new thread with a stack of `bytes` and waits for it.
inline void run_on_small_stack(const std::function<void()>& work, std::size_t bytes = kSmallStack) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto* task = const_cast<std::function<void()>*>(&work);
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  (*static_cast<std::function<void()>*>(argument))();
                  return nullptr;
                },
                task),
            0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// What `work` returns, run on a new thread with a stack of `bytes`.
template <class Work>
auto on_small_stack(const Work& work, std::size_t bytes = kSmallStack) {
  std::optional<decltype(work())> result;
  run_on_small_stack([&] { result.emplace(work()); }, bytes);
  return std::move(*result);
}

// The most stack `work` takes, in bytes: it runs on a thread whose stack of
// `bytes` (below it a guard page) is filled with a pattern first, and the
// lowest byte that no longer holds it marks the deepest frame.
inline std::size_t stack_used_by(const std::function<void()>& work,
                                 std::size_t bytes = std::size_t{16} << 20) {
  constexpr unsigned char kPattern = 0xA5;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped =
      ::mmap(nullptr, page + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    ADD_FAILURE() << "no memory for a stack of " << bytes << " bytes";
    return 0;
  }
  auto* guard = static_cast<unsigned char*>(mapped);
  ::mprotect(guard, page, PROT_NONE);
  unsigned char* stack = guard + page;
  std::memset(stack, kPattern, bytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, bytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  std::size_t untouched = bytes;
  if (started == 0) {
    pthread_join(thread, nullptr);
    untouched = 0;
    while (untouched < bytes && stack[untouched] == kPattern) ++untouched;
  } else {
    ADD_FAILURE() << "cannot start a thread: " << std::strerror(started);
  }
  ::munmap(mapped, page + bytes);
  return bytes - untouched;
}

}  // namespace orvik::test_support
