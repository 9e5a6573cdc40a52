#pragma once

#include <string>
#include <string_view>

#include "orvik/http/client.hpp"
#include "orvik/http/header_value.hpp"

namespace orvik::http {

// An HTTP token (method or header name): visible ASCII without separators.
bool is_token(std::string_view text) noexcept;

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// The value of the first header of that name (ASCII case ignored), or null.
const std::string* find_header(const Headers& headers, std::string_view name) noexcept;

}  // namespace orvik::http
