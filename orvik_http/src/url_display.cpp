#include "orvik/http/url_display.hpp"

#include "orvik/url/mask_password.hpp"

namespace orvik::http {

std::string mask_url_password(std::string_view url) {
  // The parser's own reading of the user info first: it also finds a
  // password where no "//" follows the scheme ("http:u:pw@host" is a valid
  // URL). Then the plain "scheme://user:password@" reading, so that a text
  // the parser refuses is masked as well.
  const std::string parsed_masked = url::mask_password(url);
  const std::string_view text = parsed_masked;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return parsed_masked;
  const auto authority_begin = scheme_end + 3;
  auto authority_end = text.find_first_of("/?#", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  const auto authority = text.substr(authority_begin, authority_end - authority_begin);
  // The last "@" ends the user info: a password may itself hold a raw "@".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return parsed_masked;
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return parsed_masked;
  std::string masked(text.substr(0, authority_begin + colon + 1));
  masked += "***";
  masked += text.substr(authority_begin + at);
  return masked;
}

}  // namespace orvik::http
