#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/io_error.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvik::vedovoda {

// The most a store file may hold; the YAML reader has the same limit.
inline constexpr std::size_t max_store_file_bytes = 16 * 1024 * 1024;

// The whole file as text. Only a regular file of at most `max_bytes` is
// read, judged on the opened file before the first byte is; the open never
// waits (a FIFO without a writer). Content that is not UTF-8 is an error.
Expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                              std::size_t max_bytes = max_store_file_bytes);

// Whether the path's metadata can be had, following links.
bool has_metadata(const std::filesystem::path& path);
bool is_plain_file(const std::filesystem::path& path);

// mkdir -p with mode 0700 for each directory it creates. A path that exists
// and is not a directory fails.
Expected<void, IoError> make_directories(const std::filesystem::path& path);

// Flushes a directory's entries (a finished rename) to the storage device.
Expected<void, IoError> sync_directory(const std::filesystem::path& path);

}  // namespace orvik::vedovoda
