#pragma once

#include <string_view>

namespace orvik::vedovoda {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace orvik::vedovoda
