#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::oidc {

// The WHATWG URL parser's description of why `url` is not an absolute URL, or
// nothing when it is one.
std::optional<std::string> url_parse_error(std::string_view url);

}  // namespace orvik::oidc
