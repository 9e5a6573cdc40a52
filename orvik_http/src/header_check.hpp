#pragma once

#include <string_view>

namespace orvik::http {

// An HTTP token (method or header name): visible ASCII without separators.
bool is_token(std::string_view text) noexcept;

// A header value that may go on the wire: tab and the bytes 32 to 255
// except 127; no line breaks or other control bytes.
bool is_valid_header_value(std::string_view value) noexcept;

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

}  // namespace orvik::http
