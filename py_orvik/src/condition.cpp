// Condition: a finished condition tree, made by the comparison-condition
// methods of Expression and taken by when/then chains.
#include <orvik/value/to_condition.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "expression.hpp"
#include "truth_value.hpp"

namespace orvik::py {
namespace {

using Class = PyClass<PyCondition>;

// As for Expression: a condition holds per row.
constexpr TruthRefusal kTruth{
    "Condition",
    "the truth value of a Condition is ambiguous: a Condition is taken only by "
    "when_condition() and when(); combine comparisons as Expressions with &, | and ~, "
    "each in parentheses",
    "Always raises TypeError: a Condition holds per row, not one truth value\n\n"
    "`and`, `or`, `not` and `if` ask for one and would silently drop the condition."};

constexpr const char* kDoc =
    "Python wrapper for Condition\n\n"
    "A condition made by the Expression methods eq_condition(), lt_condition(),\n"
    "le_condition(), gt_condition(), ge_condition() and is_null_condition(), for\n"
    "when_condition() and ThenBuilder.when() only. filter(), create_branch() and the\n"
    "operators &, | and ~ take Expressions: write comparisons with the operators\n"
    "instead, (col(\"a\") > lit_int(0)) & ~col(\"b\").is_null(), which give Expressions.\n"
    "Conditions have no operators: they do not combine.";

}  // namespace

// Built on first call and cached in PyClass<PyCondition>, so every Condition object shares one
// type.
PyTypeObject* condition_type() {
  if (Class::type() != nullptr) return Class::type();
  ClassBuilder builder("Condition", sizeof(Instance<PyCondition>), &Class::dealloc);
  builder.doc(kDoc);
  // Makes bool() on a Condition raise TypeError with the kTruth message, so `and`, `or`, `not` and
  // `if` cannot quietly consume it.
  refuse_truth_value<kTruth>(builder);
  Class::set_type(builder.build());
  return Class::type();
}

bool is_condition(PyObject* value) {
  return Class::is_instance(value);
}

// expect raises when the value is not a Condition; on success the shared pointer is returned, so
// the tree is shared and not rebuilt.
ConditionPtr extract_condition_ptr(PyObject* value) {
  Class::expect(value, "Condition");
  return Class::borrow(value)->value;
}

// Dereferencing yields a Condition value taken from the shared tree.
orvik::Condition extract_condition(PyObject* value) {
  return *extract_condition_ptr(value);
}

ObjectRef wrap_condition_ptr(ConditionPtr value) {
  return Class::create(PyCondition{std::move(value)}, condition_type());
}

// share puts the value into a ConditionPtr, so both wrap functions create the Python object
// through one path.
ObjectRef wrap_condition(orvik::Condition value) {
  return wrap_condition_ptr(share(std::move(value)));
}

orvik::Condition extract_expression_as_condition(PyObject* value) {
  return to_condition(extract_expression(value));
}

// A Condition is taken as it is; any other Expression goes through to_condition; every other value
// raises TypeError.
orvik::Condition extract_when_condition(PyObject* value) {
  if (is_condition(value)) return extract_condition(value);
  if (is_expression(value)) return extract_expression_as_condition(value);
  throw type_error("when() requires a Condition or boolean Expression");
}

}  // namespace orvik::py
