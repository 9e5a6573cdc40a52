#pragma once

#include <string>
#include <string_view>

namespace orvik::url::detail {

// ASCII classes of a byte or, in the parser, of the code point at hand (-1
// past the end); bytes of UTF-8 sequences are in none of them.
constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}
// What may follow a scheme's first letter.
constexpr bool is_scheme_code_point(int c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Lower-cases ASCII letters only; every other byte, UTF-8 ones among them,
// stays as it is.
constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace orvik::url::detail
