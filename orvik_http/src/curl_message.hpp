#pragma once

#include <string>

namespace orvik::http {

// libcurl's message for a failed transfer without the secrets it may quote:
// the proxy text as given (read by libcurl's rules, not the URL parser's,
// so all of its possible user info is hidden), and the URL it was handed,
// whose password is `url_password`.
std::string scrub(std::string text, const std::string& url_password, const std::string& proxy);

}  // namespace orvik::http
