#include "orvik/support/stack.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

// A deliberately plain recursion whose frames would overflow any default
// stack long before the depth used here.
std::size_t depth_sum(std::size_t depth) {
  return orvik::with_stack([&]() -> std::size_t {
    volatile char pad[256];
    pad[0] = 1;
    return depth == 0 ? pad[0] - 1 : 1 + depth_sum(depth - 1);
  });
}

void throw_at(std::size_t depth) {
  orvik::with_stack([&] {
    if (depth == 0) throw std::out_of_range("bottom");
    throw_at(depth - 1);
  });
}

TEST(WithStack, DeepRecursionContinuesOnNewStacks) {
  EXPECT_EQ(depth_sum(200000), 200000u);
}

TEST(WithStack, FailuresCrossStackBoundaries) {
  EXPECT_THROW(throw_at(200000), std::out_of_range);
}

TEST(WithStack, WorksOnSmallThreadStacks) {
  std::size_t result = 0;
  std::thread worker([&] { result = depth_sum(100000); });
  worker.join();
  EXPECT_EQ(result, 100000u);
}

}  // namespace
