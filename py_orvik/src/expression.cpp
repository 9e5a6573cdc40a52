// Expression: the Python handle on one tree of the value language.
#include "expression.hpp"

#include <orvik/value/to_condition.hpp>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"

namespace orvik::py {
namespace {

struct PyExpression {
  orvik::Expression value;
};
struct PyCondition {
  orvik::Condition value;
};
using ExpressionClass = PyClass<PyExpression>;
using ConditionClass = PyClass<PyCondition>;

}  // namespace

PyTypeObject* expression_type() {
  if (ExpressionClass::type() != nullptr) return ExpressionClass::type();
  ClassBuilder builder("Expression", sizeof(Instance<PyExpression>), &ExpressionClass::dealloc);
  builder.doc("Python wrapper for expressions with full operation support");
  ExpressionClass::set_type(builder.build());
  return ExpressionClass::type();
}

PyTypeObject* condition_type() {
  if (ConditionClass::type() != nullptr) return ConditionClass::type();
  ClassBuilder builder("Condition", sizeof(Instance<PyCondition>), &ConditionClass::dealloc);
  builder.doc("Python wrapper for Condition");
  ConditionClass::set_type(builder.build());
  return ConditionClass::type();
}

orvik::Expression extract_expression(PyObject* value) {
  ExpressionClass::expect(value, "Expression");
  return ExpressionClass::borrow(value)->value;
}

orvik::Condition extract_condition(PyObject* value) {
  ConditionClass::expect(value, "Condition");
  return ConditionClass::borrow(value)->value;
}

ObjectRef wrap_expression(orvik::Expression value) {
  return ExpressionClass::create(PyExpression{std::move(value)}, expression_type());
}

ObjectRef wrap_condition(orvik::Condition value) {
  return ConditionClass::create(PyCondition{std::move(value)}, condition_type());
}

orvik::Condition extract_expression_as_condition(PyObject* value) {
  return to_condition(extract_expression(value));
}

orvik::Condition extract_when_condition(PyObject* value) {
  if (ConditionClass::is_instance(value)) return extract_condition(value);
  if (ExpressionClass::is_instance(value)) return extract_expression_as_condition(value);
  throw type_error("when() requires a Condition or boolean Expression");
}

std::vector<orvik::Expression> extract_expression_list(PyObject* value) {
  return to_vector(value, extract_expression);
}

}  // namespace orvik::py
