#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvik::api {

// How long one call waits for a token that another is renewing, whatever
// it waits on (the process's turn, the store's lock, or one after the
// other): from when the call misses the cache, as long as another may
// legitimately be renewing (`renewal`), or to the call's own time limit
// (`RequestOverrides::timeout_seconds`) when that comes first. Counted from
// the call's own start, never from when its turn comes: threads queued
// behind one renewal each give up within one bound.
struct WaitBound {
  std::chrono::steady_clock::time_point deadline;
  // The bound's length in whole seconds, as a failure tells it.
  std::uint64_t seconds = 0;
  // Whether the call's limit is the bound.
  bool call_limit = false;

  // From now.
  static WaitBound of(std::optional<std::uint64_t> call_limit_seconds,
                      std::chrono::milliseconds renewal);
  // How the wait ended, for a failure: " when this call's time limit of {}
  // s passed" or " for the whole {} s this request may wait".
  std::string ended() const;
};

}  // namespace orvik::api
