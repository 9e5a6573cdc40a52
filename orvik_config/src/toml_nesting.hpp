#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvik::config::detail {

// The line (from 1) where the TOML `text` first nests deeper than `limit`
// levels, or none. Levels are counted as written, from the top-level table:
// each part of a table header, one more for an array-of-tables header, each
// part of a dotted key and each array or inline table around a value. The
// TOML reader recurses once per dotted-key part, so this runs before it
// sees the text. Strings and comments are skipped by TOML's rules, so a
// bracket or dot inside them never counts; text that is no TOML is left to
// the reader to refuse.
std::optional<std::size_t> find_nesting_beyond(std::string_view text, std::size_t limit);

}  // namespace orvik::config::detail
