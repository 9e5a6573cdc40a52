#pragma once

#include <string>
#include <string_view>

namespace orvik::http {

// The URL with the password of its user info replaced by "***", found as
// the URL parser finds it or, in a text that is no URL, after "://"; any
// other text is returned unchanged.
std::string mask_url_password(std::string_view url);

}  // namespace orvik::http
