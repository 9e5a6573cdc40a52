#pragma once

#include <string_view>

namespace orvik::vedovoda {

// Whether a reader would take `text`, written as a plain scalar, for
// something other than that text: null, a boolean, an integer, a float,
// infinity, not-a-number or a merge or value key, by the rules of YAML 1.1
// readers (PyYAML's resolver, "yes", "on", "0o17", "1_000", "1:30") and
// YAML 1.2 core readers ("1e5") alike. Such a text must be quoted.
// Dates and date-times are not in this set: the files' format writes expiry
// instants plain, and the readers of these files take every field as text.
bool plain_form_is_not_text(std::string_view text);

}  // namespace orvik::vedovoda
