#include "orvik/http/url_display.hpp"

namespace orvik::http {

std::string mask_url_password(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_begin = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const auto authority = url.substr(authority_begin, authority_end - authority_begin);
  // The last "@" ends the user info: a password may itself hold a raw "@".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  std::string masked(url.substr(0, authority_begin + colon + 1));
  masked += "***";
  masked += url.substr(authority_begin + at);
  return masked;
}

}  // namespace orvik::http
