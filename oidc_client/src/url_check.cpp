/*
 * Reports why a URL fails the library parser as text, or nothing when it parses.
 */
#include "url_check.hpp"

#include "orvik/url/url.hpp"

namespace orvik::oidc {

std::optional<std::string> url_parse_error(std::string_view url) {
  orvik::Expected<url::Url, url::UrlError> parsed = url::parse(url);
  if (parsed) return std::nullopt;
  return std::string(parsed.error().description());
}

}  // namespace orvik::oidc
