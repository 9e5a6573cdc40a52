#pragma once

// Hostile nesting for tests of readers that must not recurse once per level
// of their input: repeated text, and a thread with a small stack to read it
// on, which such a reader would overflow many times over.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace orvik::test_support
