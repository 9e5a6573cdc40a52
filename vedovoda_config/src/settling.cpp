/*
 * Supplies the wall clock, the recent-stamp test and the pauses that settled uses between reads of
 * a file a tool may be writing.
 */
#include "settling.hpp"

#include <time.h>

#include <algorithm>
#include <thread>

namespace orvik::vedovoda::detail {

std::int64_t wall_clock_ns() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool racy(const FileStamp& stamp, std::int64_t seen_at_ns) {
  return stamp.exists &&
         std::max(stamp.modified_ns, stamp.changed_ns) >= seen_at_ns - timestamp_granularity_ns();
}

void wait_after(int attempt, const AttemptWait& wait) {
  // Attempt 1 waits kWaits[0], 5 ms, and attempt 3 waits 20 ms.
  const std::chrono::milliseconds duration = kWaits[attempt - 1];
  if (wait) {
    wait(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace orvik::vedovoda::detail
