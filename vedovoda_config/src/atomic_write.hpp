#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvik::vedovoda::detail {

// The source of temporary names and the system calls of `atomic_write` that
// order its writes, so that a test can plant a file under the next name or
// watch and fail the calls. `system_calls()` is the real thing.
struct AtomicWriteCalls {
  std::function<std::string()> temp_name;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
};

const AtomicWriteCalls& system_calls();

Expected<void, ConfigError> atomic_write(const std::filesystem::path& target,
                                         std::string_view bytes, const AtomicWriteCalls& calls);

// `atomic_write` as a compare-and-swap: `may_replace` is asked once the
// temporary file is written and synced, right before the rename, and when
// it says no the temporary file is removed and nothing changes (false).
// Whatever another program wrote meanwhile is thus seen as late as can be.
Expected<bool, ConfigError> atomic_write_if(const std::filesystem::path& target,
                                            std::string_view bytes, const AtomicWriteCalls& calls,
                                            const std::function<bool()>& may_replace);

// ".tmp" and six letters or digits: the names `atomic_write` gives its
// temporary files.
bool is_temp_file_name(std::string_view name);

// A temporary file younger than this may still belong to a running writer.
inline constexpr std::chrono::minutes temp_file_abandoned_after{10};

// Removes regular files of the temporary-name pattern in `directory` whose
// last change is at least `temp_file_abandoned_after` ago: what killed
// writers left. Links and other kinds of entries are never touched, and a
// failure leaves the entry as it is.
void remove_abandoned_temp_files(const std::filesystem::path& directory);

}  // namespace orvik::vedovoda::detail
