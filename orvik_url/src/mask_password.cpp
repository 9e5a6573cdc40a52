#include "orvik/url/mask_password.hpp"

#include <optional>
#include <vector>

#include "ascii.hpp"
#include "orvik/url/url.hpp"
#include "parser_input.hpp"
#include "scheme.hpp"

namespace orvik::url {
namespace {

// The bytes the parser reads, and where each stands in the text as
// written, so that a part found here can be cut there.
struct SeenText {
  std::string seen;
  std::vector<std::size_t> origin;
};

SeenText as_parser_sees(std::string_view text) {
  SeenText out;
  out.seen.reserve(text.size());
  out.origin.reserve(text.size());
  detail::for_each_kept_byte(text, [&](std::size_t i) {
    out.seen += text[i];
    out.origin.push_back(i);
  });
  return out;
}

// The password's place in `seen`: from just after the user info's first ":"
// up to the "@" that ends it. Never empty.
struct Span {
  std::size_t colon;
  std::size_t at;
};

// Within the authority [begin, end): the user info runs up to the last "@"
// (a raw "@" in a password is taken into it), the password from the first
// ":" of it.
std::optional<Span> password_in(std::string_view seen, std::size_t begin, std::size_t end) {
  const std::string_view authority = seen.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::nullopt;
  return Span{begin + colon, begin + at};
}

// The parser's reading of a URL it accepts with a password: a special
// scheme is followed by any run of "/" and "\", another one needs "//" to
// have an authority, and a special URL's authority also ends at "\".
std::optional<Span> parser_reading(std::string_view seen) {
  if (seen.empty() || !detail::is_ascii_alpha(seen[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < seen.size() && detail::is_scheme_code_point(seen[colon])) ++colon;
  if (colon == seen.size() || seen[colon] != ':') return std::nullopt;
  const bool special = detail::is_special_scheme(detail::ascii_lowercase(seen.substr(0, colon)));

  std::size_t authority = colon + 1;
  if (special) {
    while (authority < seen.size() && (seen[authority] == '/' || seen[authority] == '\\')) {
      ++authority;
    }
  } else if (seen.substr(authority, 2) == "//") {
    authority += 2;
  } else {
    return std::nullopt;
  }
  std::size_t end = authority;
  while (end < seen.size() && seen[end] != '/' && seen[end] != '?' && seen[end] != '#' &&
         !(special && seen[end] == '\\')) {
    ++end;
  }
  return password_in(seen, authority, end);
}

// `text` with the password that the parser read from it (as `url`) masked.
std::string mask_password_of(std::string_view text, const Url& url) {
  if (url.password().empty()) return std::string(text);
  const SeenText parsed = as_parser_sees(text);
  const auto span = parser_reading(parsed.seen);
  if (!span) return mask_user_info(text);
  // The cut runs from just after the ":" as written, so that a tab or
  // newline inside the password goes with it.
  std::string out(text.substr(0, parsed.origin[span->colon] + 1));
  out += "***";
  out += text.substr(parsed.origin[span->at]);
  return out;
}

}  // namespace

std::optional<UserInfoSpan> any_user_info(std::string_view text) {
  std::size_t begin = 0;
  if (!text.empty() && detail::is_ascii_alpha(text[0])) {
    std::size_t colon = 1;
    while (colon < text.size() && detail::is_scheme_code_point(text[colon])) ++colon;
    if (colon < text.size() && text[colon] == ':') {
      begin = text.substr(colon + 1, 2) == "//" ? colon + 3 : colon + 1;
    }
  }
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at <= begin) return std::nullopt;
  return UserInfoSpan{begin, at};
}

std::string mask_user_info(std::string_view text) {
  const auto span = any_user_info(text);
  if (!span) return std::string(text);
  std::string out(text.substr(0, span->begin));
  out += "***";
  out += text.substr(span->end);
  return out;
}

std::string mask_request_url(std::string_view text) {
  const auto url = parse(text);
  if (!url || !is_http_scheme(url->scheme())) return mask_user_info(text);
  return mask_password_of(text, *url);
}

std::string mask_password(std::string_view text) {
  const auto url = parse(text);
  if (!url) return mask_user_info(text);
  return mask_password_of(text, *url);
}

}  // namespace orvik::url
