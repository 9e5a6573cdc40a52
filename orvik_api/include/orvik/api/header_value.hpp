#pragma once

#include <string_view>

namespace orvik::api {

// The text of the failure of a value that cannot be a header value.
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// Whether `value` may be sent as a header value: every byte a tab or in
// 32..255 except 127. The empty text is valid.
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace orvik::api
