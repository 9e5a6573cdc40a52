#pragma once

#include <string_view>

namespace orvik::http {

// A header value that may go on the wire: tab and the bytes 32 to 255
// except 127; no line breaks or other control bytes. The empty text is valid.
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace orvik::http
