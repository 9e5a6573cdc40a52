#pragma once

#include <string_view>

#include <orvik/http/header_value.hpp>

namespace orvik::api {

// The text of the failure of a value that cannot be a header value.
inline constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";

// Tokens are checked by the transport's own rule before they are cached.
using http::is_valid_header_value;

}  // namespace orvik::api
