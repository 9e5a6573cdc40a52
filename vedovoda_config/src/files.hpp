#pragma once

#include <orvik/vedovoda/expected.hpp>
#include <orvik/vedovoda/io_error.hpp>

#include <filesystem>
#include <string>

namespace orvik::vedovoda {

// The whole file as text; content that is not UTF-8 is an error.
Expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

// Whether the path's metadata can be had, following links.
bool has_metadata(const std::filesystem::path& path);
bool is_plain_file(const std::filesystem::path& path);

// mkdir -p with mode 0700 for each directory it creates. A path that exists
// and is not a directory fails.
Expected<void, IoError> make_directories(const std::filesystem::path& path);

// Flushes a directory's entries (a finished rename) to the storage device.
Expected<void, IoError> sync_directory(const std::filesystem::path& path);

}  // namespace orvik::vedovoda
