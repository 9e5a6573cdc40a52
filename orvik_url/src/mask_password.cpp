#include "orvik/url/mask_password.hpp"

#include "ascii.hpp"
#include "scheme.hpp"

namespace orvik::url {
namespace {

bool is_scheme_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

// Finds the authority the way the parser does (scheme, then the slashes,
// then up to the first delimiter), so that what is masked is exactly what
// the parser would take as the password.
std::string mask_password(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  std::size_t colon = begin;
  while (colon < text.size() && is_scheme_character(text[colon])) ++colon;
  if (colon == begin || colon == text.size() || text[colon] != ':') return std::string(text);
  const bool special =
      detail::is_special_scheme(detail::ascii_lowercase(text.substr(begin, colon - begin)));

  std::size_t authority = colon + 1;
  if (special) {
    while (authority < text.size() && (text[authority] == '/' || text[authority] == '\\')) {
      ++authority;
    }
  } else if (text.substr(authority, 2) == "//") {
    authority += 2;
  } else {
    return std::string(text);
  }
  std::size_t end = authority;
  while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
         !(special && text[end] == '\\')) {
    ++end;
  }
  const std::string_view authority_text = text.substr(authority, end - authority);
  const std::size_t at = authority_text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t separator = authority_text.substr(0, at).find(':');
  if (separator == std::string_view::npos || separator + 1 == at) return std::string(text);

  std::string out(text.substr(0, authority + separator + 1));
  out += "***";
  out += text.substr(authority + at);
  return out;
}

}  // namespace orvik::url
