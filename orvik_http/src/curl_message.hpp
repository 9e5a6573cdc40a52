#pragma once

#include <string>
#include <string_view>

namespace orvik::http {

// libcurl's message for a failed transfer with the user info of the texts
// it quotes hidden, and its own words left as they are: the proxy text as
// given (libcurl reads it by rules of its own, so all of its possible user
// info is hidden, also in a quote cut short), and the URL it was handed,
// shown as `url_shown`.
std::string scrub(std::string message, std::string_view proxy, std::string_view url,
                  std::string_view url_shown);

}  // namespace orvik::http
