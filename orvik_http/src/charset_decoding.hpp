#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::http {

// The `charset` parameter of a Content-Type value, unquoted; absent when
// the value names none.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes `bytes` to UTF-8 from the charset `label`, with a byte-order mark
// taking precedence over the label. UTF-8 when the label is absent or no
// known charset; malformed input becomes U+FFFD and never fails.
std::string decode_to_utf8(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace orvik::http
