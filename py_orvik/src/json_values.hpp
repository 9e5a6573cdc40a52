#pragma once

#include <orvik/json/value.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// Python values to JSON values and back: the `params` of `http_column` and
// of the execution entry points, and the parameters `to_dict` hands back.
//
// Both directions walk containers with explicit stacks, so no nesting depth
// overflows the native stack. Python to JSON refuses what the JSON reader
// could not read back: a container holding itself (ValueError "Circular
// reference detected") and nesting deeper than the reader's limit.

// None, datetime (its `isoformat()`), date (its `strftime("%Y-%m-%d")`),
// bool, int (signed 64-bit range), finite float, str, list and dict with str
// keys, tested in that order; anything else is TypeError "Cannot convert
// Python type '{}' to JSON". Raises the Python error of the first value that
// fails.
json::Value python_to_json_value(PyObject* value);

// New Python objects: None, bool, int, float (also for unsigned integers
// above 2^63 - 1, as the nearest double), str, list, dict.
ObjectRef json_value_to_python(const json::Value& value);

}  // namespace orvik::py
