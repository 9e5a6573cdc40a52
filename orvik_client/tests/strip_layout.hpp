#pragma once

// Shared by the tests and the fuzz target: the two document layouts must
// differ in white space only, so both compare texts with it removed.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik::testing {

// The text without the white space outside JSON strings.
inline std::string strip_layout(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace orvik::testing
