/*
 * Provides a steady clock and a UTC clock that share one atomic offset. `advance` moves both by
 * the same number of seconds from their start points. The closures returned by `monotonic_clock`
 * and `utc_clock` capture `this`, so the object must outlive anything that holds them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "orvik/vedovoda/rfc3339.hpp"

namespace orvik::api::testing {

// Clocks that stand still until a test moves them.
class FakeClocks {
 public:
  // Every UTC reading starts from this fixed instant plus the offset.
  FakeClocks() { utc_start_ = *vedovoda::parse_rfc3339("2030-01-01T00:00:00Z"); }
  void advance(std::chrono::seconds by) { offset_ += by.count(); }

  std::chrono::steady_clock::time_point monotonic() const {
    return monotonic_start_ + std::chrono::seconds(offset_.load());
  }
  vedovoda::UtcInstant utc() const {
    vedovoda::UtcInstant now = utc_start_;
    now.seconds += std::chrono::seconds(offset_.load());
    return now;
  }
  auto monotonic_clock() const {
    return [this] { return monotonic(); };
  }
  auto utc_clock() const {
    return [this] { return utc(); };
  }

 private:
  std::chrono::steady_clock::time_point monotonic_start_ = std::chrono::steady_clock::now();
  vedovoda::UtcInstant utc_start_;
  // Atomic, so a test thread may advance it while code under test reads the clocks from other
  // threads.
  std::atomic<std::int64_t> offset_{0};
};

}  // namespace orvik::api::testing
