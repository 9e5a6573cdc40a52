#pragma once

#include <string>
#include <string_view>

namespace orvik::url::detail {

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
