/*
 * Decides whether a string written as a plain YAML scalar would be read back as something other
 * than text: first a few exact marks, then case-insensitive words, then an anchored regex for
 * numeric forms.
 */
#include "plain_scalar.hpp"

#include <array>
#include <regex>
#include <string>

namespace orvik::vedovoda {
namespace {

// Lowers ASCII letters only; lower_word must already be lowercase, so "TRUE" and "Yes" match
// "true" and "yes".
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Built once on first use; regex_match must cover the whole text, so "1:30" matches the base-60
// integer while "1.2.3" matches nothing.
const std::regex& non_text_pattern() {
  static const std::regex pattern(
      // integers: YAML 1.1 binary, octal, decimal, hex, base 60; YAML 1.2 octal
      "[-+]?0b[0-1_]+"
      "|[-+]?0[0-7_]+"
      "|[-+]?(0|[1-9][0-9_]*)"
      "|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
      "|[-+]?0o[0-7]+"
      // floats: YAML 1.1 and YAML 1.2 core forms, base 60, infinity, nan
      "|[-+]?[0-9][0-9_]*\\.[0-9_]*([eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9_]+([eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.([iI][nN][fF])"
      "|[-+]?\\.([nN][aA][nN])",
      std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

}  // namespace

bool plain_form_is_not_text(std::string_view text) {
  if (text.empty() || text == "~" || text == "=" || text == "<<") return true;
  static constexpr std::array<std::string_view, 9> words = {"null", "true", "false", "yes", "no",
                                                            "on",   "off",  "y",     "n"};
  for (std::string_view word : words) {
    if (equals_ignoring_case(text, word)) return true;
  }
  // Everything the patterns match starts with a sign, a digit or a dot.
  const char first = text.front();
  // Most texts leave here without running the regex.
  if (first != '-' && first != '+' && first != '.' && (first < '0' || first > '9')) return false;
  return std::regex_match(text.begin(), text.end(), non_text_pattern());
}

}  // namespace orvik::vedovoda
