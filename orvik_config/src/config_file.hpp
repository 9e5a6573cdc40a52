#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "layer_value.hpp"
#include "orvik/config/config_error.hpp"
#include "orvik/config/environment.hpp"
#include "orvik/expected.hpp"

namespace orvik::config::detail {

// The one configuration file to read, or none: `config_path` when given
// (relative paths are searched from the working directory up to the root;
// not found is an error); else "orvik.toml" searched the same way when the
// working directory has an entry of that name; else ".orvik/config.toml" in
// the home directory when it is a regular file.
Expected<std::optional<std::filesystem::path>, ConfigError> choose_config_file(
    const std::optional<std::string>& config_path, const Environment& environment);

// Configuration files are small; a larger one is refused before it is read.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{16} << 20;

// The stack kept for toml++ to read a file (and free its tree), about three
// times what reading the deepest file the nesting limit lets through takes:
// 174 KiB (inline tables, ~1.3 KiB a level; 176 KiB in the sanitized build,
// whose toml++ is the system's). toml++ built with the sanitizers took
// 660 KiB. With less left, reading moves to a new stack.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kTomlReadingStack = std::size_t{2} << 20;
#else
inline constexpr std::size_t kTomlReadingStack = std::size_t{512} << 10;
#endif

// The top-level table of the TOML file at `path`: a regular file within the
// size limit, UTF-8, valid TOML, nested no deeper than kMaxNesting.
Expected<LayerTable, ConfigError> read_config_file(const std::filesystem::path& path);

}  // namespace orvik::config::detail
