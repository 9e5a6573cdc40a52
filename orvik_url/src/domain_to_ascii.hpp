#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "orvik/expected.hpp"
#include "orvik/url/url_error.hpp"

namespace orvik::url::detail {

// UTS #46 ToASCII as URLs use it (no hyphen or length checks, no STD3
// rules, non-transitional): ASCII labels are lower-cased, the others go
// through libidn2. `domain` is percent-decoded UTF-8.
Expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace orvik::url::detail
