#pragma once

#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/file_stamp.hpp>

#include <chrono>
#include <cstdint>
#include <iterator>

namespace orvik::vedovoda::detail {

using namespace std::chrono_literals;

// Between the four attempts of a read that found the tool writing: 35 ms in
// all, a few times what the tool takes to write a file, and nothing a
// request would notice.
inline constexpr std::chrono::milliseconds kWaits[] = {5ms, 10ms, 20ms};
inline constexpr int kAttempts = std::size(kWaits) + 1;

// The wall clock, in nanoseconds since the epoch.
std::int64_t wall_clock_ns();

// Whether a write made after `seen_at_ns` could have left the file with
// `stamp`: it was last changed within the timestamps' granularity before
// then.
bool racy(const FileStamp& stamp, std::int64_t seen_at_ns);

// Waits after the attempt numbered `attempt` (from 1), by `wait` when given.
void wait_after(int attempt, const AttemptWait& wait);

// What `read` finds, read again after each wait while it is `unsettled`
// (the tool may be writing the file in place), up to kAttempts times: the
// last read stands, whatever it found.
template <class Read>
auto settled(const Read& read, const AttemptWait& wait) {
  for (int attempt = 1;; ++attempt) {
    auto found = read();
    if (!found.unsettled || attempt == kAttempts) return found;
    wait_after(attempt, wait);
  }
}

}  // namespace orvik::vedovoda::detail
