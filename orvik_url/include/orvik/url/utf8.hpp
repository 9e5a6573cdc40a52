#pragma once

#include <string>
#include <string_view>

namespace orvik::url {

// The parser reads its input through `replace_invalid_utf8`; other readers
// of outside text use the same rules.
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal invalid UTF-8 subsequence replaced by U+FFFD, as
// a UTF-8 decoder with replacement reads it.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace orvik::url
