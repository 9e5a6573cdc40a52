#pragma once

#include <vector>

#include <orvik/value/condition.hpp>
#include <orvik/value/expression.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The payloads of the classes `Expression` and `Condition`. Both hold a
// shared immutable tree: objects and the trees built from them share
// subtrees, which nothing ever changes.
struct PyExpression {
  ExpressionPtr value;
};
struct PyCondition {
  ConditionPtr value;
};

PyTypeObject* expression_type();
PyTypeObject* condition_type();

// An `Expression` object's value (an O(1) copy: subtrees are shared); the
// binding layer's conversion TypeError ("'int' object cannot be converted to
// 'Expression'") otherwise.
orvik::Expression extract_expression(PyObject* value);
orvik::Condition extract_condition(PyObject* value);
ObjectRef wrap_expression(orvik::Expression value);
ObjectRef wrap_condition(orvik::Condition value);

// The same without copying even the top node.
ExpressionPtr extract_expression_ptr(PyObject* value);
ConditionPtr extract_condition_ptr(PyObject* value);
ObjectRef wrap_expression_ptr(ExpressionPtr value);
ObjectRef wrap_condition_ptr(ConditionPtr value);
bool is_expression(PyObject* value);
bool is_condition(PyObject* value);

// An `Expression` object turned into a condition: the condition it holds, or
// Equals(expression, true, false) for any other expression. What a `filter`
// or a partition branch takes; the conversion TypeError for anything else,
// a `Condition` object included.
orvik::Condition extract_expression_as_condition(PyObject* value);

// A `Condition` object, or an `Expression` object turned into a condition as
// above; TypeError "when() requires a Condition or boolean Expression"
// otherwise (without an argument prefix: raised by the operation itself).
orvik::Condition extract_when_condition(PyObject* value);

// Any sequence except `str` whose items are all `Expression` objects (the
// binding layer's sequence conversion).
std::vector<ExpressionPtr> extract_expression_ptr_list(PyObject* value);

}  // namespace orvik::py
