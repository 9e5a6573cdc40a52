#pragma once

#include <string_view>
#include <vector>

#include "layer_value.hpp"
#include "orvik/config/environment.hpp"

namespace orvik::config::detail {

// An ORVIK_API_* value: `true` and `false` are booleans; digits, optionally
// after a minus sign, an integer; digits with a decimal point a fractional
// number; "[a, b]" a list; "{k = v, …}" a table; text in double quotes that
// text. Anything else, and anything that does not read completely, is the
// value's text unchanged. Inside lists and tables a bare word is a text.
LayerValue read_environment_value(std::string_view text, Origin origin);

// The layer of the ORVIK_API_* variables (prefix in any letter case): the
// rest of each name, lower-cased, is a key below "engine"; a dot in it makes
// a deeper key, and a name with an empty part, or with more than
// kMaxNesting parts with "engine", is passed over.
LayerTable environment_layer(const std::vector<EnvironmentVariable>& variables);

}  // namespace orvik::config::detail
