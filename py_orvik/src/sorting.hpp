#pragma once

#include <optional>
#include <vector>

#include <orvik/graph/table.hpp>

#include "binding/object_ref.hpp"

// Sort keys given as Python arguments: the `sort_by` of every builder's
// `sort` and the "by" of a sort level operation.
namespace orvik::py::sorting {

// The classes `SortOrder` (members ASC and DESC) and `SortBy`. Neither is a
// module attribute; both are made on first use, and until then no instance
// of them can exist.
PyTypeObject* sort_order_type();
PyTypeObject* sort_by_type();
// A new `SortBy` object holding the key.
ObjectRef wrap_sort_by(orvik::SortBy key);

// The direction named by a text: trimmed of Unicode white space, ASCII
// letters lower-cased; "a"/"asc"/"ascending" and "d"/"desc"/"descending".
// true for descending; nothing for any other text. Never fails.
std::optional<bool> parse_order_str(PyObject* text);

// A direction argument, true for descending: a direction text, a `SortOrder`,
// or any object whose `name` is a direction text (so members of Python
// enumerations named ASC or DESC). ValueError "Invalid sort direction '{}'"
// for a text `name` that names no direction, TypeError "Expected sort
// direction 'asc'/'desc' or SortOrder" otherwise.
bool extract_order(PyObject* value);

// One sort key: a `SortBy`, an `Expression` (ascending, nulls first), a
// column name (ascending, nulls last), a dict (TypeError naming a key it
// does not read, or two keys for one thing: what to sort by, or the
// direction), or any object with the attributes `column` or `expression`.
orvik::SortBy extract_sort_spec(PyObject* value);

// A list or tuple gives one key per element, anything else one key. The
// first failing element's exception is raised unchanged: callers pass it on
// without naming their argument.
std::vector<orvik::SortBy> extract_sort_list(PyObject* value);

}  // namespace orvik::py::sorting
