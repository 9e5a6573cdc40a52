#pragma once

#include <functional>

namespace orvik::api::testing {

// A stand-in for a slow disk, in place of the system's `fsync` for the
// whole test program: the next sync of a temporary file of an atomic write
// (".tmp" and six letters, in any directory) first runs `meanwhile`, as if
// another program wrote while the disk was busy. Every other sync is the
// system's own.
void during_next_temp_file_sync(std::function<void()> meanwhile);

// The next sync of such a temporary file fails (EIO), as a failing disk's
// does, after `meanwhile` if one is pending.
void fail_next_temp_file_sync();

}  // namespace orvik::api::testing
