#pragma once

#include <string>
#include <string_view>

namespace orvik {

// Appends `text` between double quotes for a diagnostic line: the quotation
// mark, the backslash, \n \r \t and NUL escaped as such, other control
// bytes as \u{hex}, every other byte as it is.
void append_quoted_text(std::string& out, std::string_view text);

}  // namespace orvik
