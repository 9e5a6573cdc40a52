#include "orvik/url/mask_password.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "ascii.hpp"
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

// The parser's reading: a special scheme is followed by any run of "/" and
// "\", another one needs "//" to have an authority, and a special URL's
// authority also ends at "\".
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

// The plain "scheme://user:password@" reading, which also finds a password
// in a text the parser refuses (libcurl quotes proxy texts as given) and
// one behind a "\" that libcurl, unlike the parser, keeps in the user info.
std::optional<Span> plain_reading(std::string_view seen) {
  const std::size_t separator = seen.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::size_t authority = separator + 3;
  const std::size_t end = std::min(seen.find_first_of("/?#", authority), seen.size());
  return password_in(seen, authority, end);
}

}  // namespace

std::string mask_password(std::string_view text) {
  const SeenText parsed = as_parser_sees(text);
  std::vector<Span> spans;
  for (const auto& span : {parser_reading(parsed.seen), plain_reading(parsed.seen)}) {
    if (span) spans.push_back(*span);
  }
  if (spans.empty()) return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.colon < b.colon; });
  if (spans.size() == 2 && spans[1].colon <= spans[0].at) {
    spans[0].at = std::max(spans[0].at, spans[1].at);
    spans.pop_back();
  }
  // Each cut runs from just after the ":" as written, so that a tab or
  // newline inside the password goes with it.
  std::string out;
  std::size_t written = 0;
  for (const auto& span : spans) {
    const std::size_t cut_begin = parsed.origin[span.colon] + 1;
    out += text.substr(written, cut_begin - written);
    out += "***";
    written = parsed.origin[span.at];
  }
  out += text.substr(written);
  return out;
}

}  // namespace orvik::url
