#pragma once

#include <vector>

#include <orvik/breakdown/breakdown_node.hpp>

#include "binding/object_ref.hpp"

// Breakdown level operations given as Python arguments: the
// `level_operations` of every builder's `breakdown`.
namespace orvik::py::level_operations {

// An operation dict: "type" (any letter case) "sort" with "by" (sort keys),
// "filter" with "condition" (an Expression) or "limit" with the optional
// "limit" (u32) and "offset" (i64), neither True nor False. The keys are
// those the dict holds, matched by their text; a subclass's lookup failing
// otherwise than with KeyError passes its error on.
orvik::LevelOperation extract_operation(PyObject* value);

// One level operation: a pair (levels, operation); a dict holding
// "operation" and optionally "levels", and no other key (ValueError naming
// the key); or an operation dict itself, for every level. Levels are None
// (every level) or a tuple or list (start, end) of integers in the u64
// range (True and False are none); anything else is a ValueError naming the
// value. Whether a range covers a level is for the breakdown to judge.
orvik::LevelOperationEntry extract_level_operation(PyObject* value);

// A list gives one operation per element, anything else (a tuple included)
// one operation. The first failing element's exception is raised unchanged:
// callers pass it on without naming their argument.
std::vector<orvik::LevelOperationEntry> extract_level_operations_list(PyObject* value);

}  // namespace orvik::py::level_operations
