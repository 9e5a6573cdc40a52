#pragma once

#include <string_view>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The Python value of one JSON text (an engine answer), built in one pass:
// null None, booleans, integers from -2^63 to 2^63 - 1 as int, every other
// number as the nearest float (so 2^64 - 1 is 1.8446744073709552e+19), str,
// list, and dict with members in document order. The cyclic garbage
// collector is paused while a large value is built. Malformed text raises
// ValueError "Failed to parse JSON response: {}".
ObjectRef json_text_to_python(std::string_view text);

}  // namespace orvik::py
