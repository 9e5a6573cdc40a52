#pragma once

#include <string>
#include <string_view>

#include "orvik/http/client.hpp"

namespace orvik::http {

// An HTTP token (method or header name): visible ASCII without separators.
bool is_token(std::string_view text) noexcept;

// A header value that may go on the wire: tab and the bytes 32 to 255
// except 127; no line breaks or other control bytes.
bool is_valid_header_value(std::string_view value) noexcept;

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// The value of the first header of that name (ASCII case ignored), or null.
const std::string* find_header(const Headers& headers, std::string_view name) noexcept;

}  // namespace orvik::http
