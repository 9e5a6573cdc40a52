#include "orvik/http/block_on_shared.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace orvik::http {
namespace {

TEST(BlockOnShared, RunsOnTheCallingThreadWhenItDrivesNothing) {
  const auto caller = std::this_thread::get_id();
  EXPECT_FALSE(is_driving_request());
  auto result = block_on_shared([&] {
    EXPECT_TRUE(is_driving_request());
    return std::this_thread::get_id();
  });
  EXPECT_EQ(std::get<0>(result), caller);
  EXPECT_FALSE(is_driving_request());
}

TEST(BlockOnShared, NestedCallRunsOnOneJoinedWorkerAndGivesTheSameResult) {
  const auto caller = std::this_thread::get_id();
  std::thread::id inner_thread;
  auto outer = block_on_shared([&] {
    auto inner = block_on_shared([&] {
      inner_thread = std::this_thread::get_id();
      return std::string("answer");
    });
    // The worker has ended and the caller is still the driver.
    EXPECT_TRUE(is_driving_request());
    return std::get<0>(inner);
  });
  EXPECT_EQ(std::get<0>(outer), "answer");
  EXPECT_NE(inner_thread, caller);
  EXPECT_NE(inner_thread, std::thread::id());
}

TEST(BlockOnShared, FailureOnTheWorkerBecomesAnErrorValue) {
  auto outer = block_on_shared(
      [] { return block_on_shared([]() -> int { throw std::runtime_error("boom"); }); });
  const auto& inner = std::get<0>(outer);
  ASSERT_EQ(inner.index(), 1u);
  EXPECT_EQ(std::get<1>(inner).message, "block_on_shared worker thread panicked");
  // The thread is usable afterwards.
  EXPECT_EQ(std::get<0>(block_on_shared([] { return 7; })), 7);
}

TEST(BlockOnShared, FailureOnTheCallingThreadPropagates) {
  EXPECT_THROW((void)block_on_shared([]() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(is_driving_request());
}

}  // namespace
}  // namespace orvik::http
