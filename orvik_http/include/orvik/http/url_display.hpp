#pragma once

#include <string>
#include <string_view>

namespace orvik::http {

// The URL with the password of its user info replaced by "***"; any other
// text (including one that is not a URL) is returned unchanged.
std::string mask_url_password(std::string_view url);

}  // namespace orvik::http
