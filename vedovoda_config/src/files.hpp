#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/io_error.hpp>
#include <orvik/vedovoda/text_file.hpp>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace orvik::vedovoda {

// The system reads a path only up to a NUL byte: a path holding one names
// no file, and is never handed to the system cut short. Such a path has no
// metadata, and reading, writing or creating it fails EINVAL, as the system
// refuses an argument it cannot take.
bool holds_nul(const std::filesystem::path& path);

// Whether the path's metadata can be had, following links.
bool has_metadata(const std::filesystem::path& path);
bool is_plain_file(const std::filesystem::path& path);

// mkdir -p with mode 0700 for each directory it creates. A path that exists
// and is not a directory fails.
Expected<void, IoError> make_directories(const std::filesystem::path& path);

// Flushes a directory's entries (a finished rename) to the storage device;
// `fsync` is the atomic write's seam.
Expected<void, IoError> sync_directory(const std::filesystem::path& path,
                                       const std::function<int(int fd)>& fsync = ::fsync);

}  // namespace orvik::vedovoda
