/*
 * ASCII-only checks for request methods, header names and header values, and a header search that
 * ignores letter case. Every comparison maps only A to Z, so the results do not depend on the
 * locale.
 */
#include "header_check.hpp"

#include <string_view>

namespace orvik::http {
namespace {

unsigned char lower(unsigned char c) noexcept {
  // Only A to Z move, by 32, to a to z; bytes above 127 stay as they are, so non-ASCII letters
  // never match across case.
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

}  // namespace

bool is_token(std::string_view text) noexcept {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  // An empty text is not a token, so an empty method or header name is refused.
  if (text.empty()) return false;
  for (const unsigned char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && extra.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) noexcept {
  for (const unsigned char c : value) {
    // Refuses control bytes 0 to 31 other than tab, and DEL (127); bytes 128 to 255 pass, and an
    // empty value is valid.
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const std::string* find_header(const Headers& headers, std::string_view name) noexcept {
  for (const auto& header : headers)
    if (equals_ignoring_case(header.first, name)) return &header.second;
  return nullptr;
}

}  // namespace orvik::http
