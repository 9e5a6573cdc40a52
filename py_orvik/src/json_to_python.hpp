#pragma once

#include <string_view>

#include <orvik/support/error.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The Python value of an engine's JSON answer body, read once
// (`api::read_json_answer`: the "result" member or the whole answer), built
// as the body is checked: null None, booleans, integers from -2^63 to
// 2^63 - 1 as int, every other number as the nearest float (so 2^64 - 1 is
// 1.8446744073709552e+19), str, list, and dict with members in document
// order. The cyclic garbage collector is paused while a large value is
// built. A body that is not one JSON value gives its failure text ("Failed
// to parse JSON response: {}"); Python failures are thrown.
Expected<ObjectRef, Error> json_answer_to_python(std::string_view body);

}  // namespace orvik::py
