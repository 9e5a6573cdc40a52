// WhenBuilder, ThenBuilder, ChainedWhenBuilder and when_condition. Builders
// are values: every method reads its builder and returns a new object, so a
// builder can start any number of chains.
#include "when_builders.hpp"

#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "binding/py_class.hpp"
#include "expression.hpp"
#include "literal_values.hpp"

namespace orvik::py {
namespace {

// The condition of the first `when`, waiting for `then` to pair it with a value.
struct PyWhenBuilder {
  ConditionPtr condition;
};
// The rules so far, in chain order, each pairing a condition with its value.
struct PyThenBuilder {
  std::vector<Rule> rules;
};
// The finished rules plus the condition of the latest `when`, which is still waiting for its
// `then`.
struct PyChainedWhenBuilder {
  std::vector<Rule> rules;
  ConditionPtr condition;
};
using WhenClass = PyClass<PyWhenBuilder>;
using ThenClass = PyClass<PyThenBuilder>;
using ChainedClass = PyClass<PyChainedWhenBuilder>;

// extract_when_condition accepts a Condition or an Expression, as the declared parameter type
// says. share wraps the result as the ConditionPtr the builders hold.
ConditionPtr when_condition_of(PyObject* value) {
  return share(extract_when_condition(value));
}

// The value of a case or the default, first match deciding: an expression, a
// bool, a text, a 64-bit integer, a float. `operation` names the method in
// the refusal.
ExpressionPtr rule_value(PyObject* value, const char* operation) {
  // An Expression argument is used as it is; every other accepted value becomes a literal
  // expression.
  if (is_expression(value)) return extract_expression_ptr(value);
  auto literal = [](PredicateValue v) { return share(orvik::Expression(std::move(v))); };
  // Bool is tried before the integer attempt, since a Python bool is also an int.
  if (auto b = attempt([&] { return to_bool(value); })) return literal(PredicateValue::Bool{*b});
  // Text is checked by its exact type rather than by an attempted conversion.
  if (PyUnicode_Check(value)) return literal(PredicateValue::String{to_string(value)});
  if (auto i = attempt([&] { return to_i64(value); })) return literal(PredicateValue::Int{*i});
  // Only a value that fails the bool, str and integer steps reaches the float attempt;
  // float_literal builds the float literal.
  if (auto f = attempt([&] { return to_f64(value); })) return literal(float_literal(*f));
  // The message names the method, for example "then() value must be Expression, str, int, float,
  // or bool".
  throw type_error(std::string(operation) +
                   "() value must be Expression, str, int, float, or bool");
}

ObjectRef when_condition(PyObject*, const Args& args) {
  // A module-level function, so the first parameter is unused; it starts every chain.
  return WhenClass::create(PyWhenBuilder{when_condition_of(args.get(0))}, when_builder_type());
}

ObjectRef when_then(PyObject* self, const Args& args) {
  // A shared borrow is enough because the builder is only read.
  SharedRef<PyWhenBuilder> held = WhenClass::borrow(self);
  ExpressionPtr value = rule_value(args.get(0), "then");
  // A list holding one rule: the first case of the chain.
  std::vector<Rule> rules{Rule{held->condition, std::move(value), std::nullopt}};
  return ThenClass::create(PyThenBuilder{std::move(rules)}, then_builder_type());
}
const FunctionDecl kWhenThen{{"then",
                              {{"value", "Expression | str | int | float | bool"}},
                              "ThenBuilder",
                              "Specifies the value to return when the condition is true\n\n"
                              "Accepts Expression, str, int, float, or bool"},
                             &when_then,
                             "WhenBuilder"};

ObjectRef then_when(PyObject* self, const Args& args) {
  SharedRef<PyThenBuilder> held = ThenClass::borrow(self);
  ConditionPtr condition = when_condition_of(args.get(0));
  // The rules are copied, so one ThenBuilder can fork: t.when(a) and t.when(b) each continue from
  // the same cases.
  return ChainedClass::create(PyChainedWhenBuilder{held->rules, std::move(condition)},
                              chained_when_builder_type());
}
const FunctionDecl kThenWhen{{"when",
                              {{"condition", "Condition | Expression"}},
                              "ChainedWhenBuilder",
                              "Adds another conditional clause to the chain"},
                             &then_when,
                             "ThenBuilder"};

ObjectRef otherwise(PyObject* self, const Args& args) {
  SharedRef<PyThenBuilder> held = ThenClass::borrow(self);
  ExpressionPtr value = rule_value(args.get(0), "otherwise");
  // The cases and the default become one RuleSet inside a new Expression. The ThenBuilder keeps
  // its rules and can still be finished again.
  return wrap_expression(orvik::Expression(RuleSet{held->rules, std::move(value)}));
}
const FunctionDecl kOtherwise{{"otherwise",
                               {{"value", "Expression | str | int | float | bool"}},
                               "Expression",
                               "Sets a default value and constructs the finished rule set\n\n"
                               "Accepts Expression, str, int, float, or bool"},
                              &otherwise,
                              "ThenBuilder"};

ObjectRef chained_then(PyObject* self, const Args& args) {
  SharedRef<PyChainedWhenBuilder> held = ChainedClass::borrow(self);
  ExpressionPtr value = rule_value(args.get(0), "then");
  std::vector<Rule> rules;
  // Copies the earlier rules and then appends this case. After two earlier `then` calls, the new
  // ThenBuilder holds three rules in chain order.
  rules.reserve(held->rules.size() + 1);
  rules.insert(rules.end(), held->rules.begin(), held->rules.end());
  rules.push_back(Rule{held->condition, std::move(value), std::nullopt});
  return ThenClass::create(PyThenBuilder{std::move(rules)}, then_builder_type());
}
const FunctionDecl kChainedThen{
    {"then",
     {{"value", "Expression | str | int | float | bool"}},
     "ThenBuilder",
     "Specifies the value to return when the current condition is true\n\n"
     "Accepts Expression, str, int, float, or bool"},
    &chained_then,
    "ChainedWhenBuilder"};

}  // namespace

// Declared extern in the header, so it can be registered as a module function elsewhere.
const FunctionDecl kWhenCondition{
    {"when_condition",
     {{"condition", "Condition | Expression"}},
     "WhenBuilder",
     "Creates a new conditional expression builder starting with a `when` clause\n\n"
     "Example:\n"
     "    >>> size = (\n"
     "    ...     when_condition(col(\"amount\") > lit_int(1000)).then(\"large\")\n"
     "    ...     .when(col(\"amount\") > lit_int(100)).then(\"medium\")\n"
     "    ...     .otherwise(\"small\")\n"
     "    ... )"},
    &when_condition};

PyTypeObject* when_builder_type() {
  // Built once and cached, like the other two types below.
  if (WhenClass::type() != nullptr) return WhenClass::type();
  ClassBuilder builder("WhenBuilder", sizeof(Instance<PyWhenBuilder>), &WhenClass::dealloc);
  builder.doc("Builder that requires a `then` clause after a `when` clause");
  add_method<&kWhenThen>(builder);
  WhenClass::set_type(builder.build());
  return WhenClass::type();
}

PyTypeObject* then_builder_type() {
  if (ThenClass::type() != nullptr) return ThenClass::type();
  ClassBuilder builder("ThenBuilder", sizeof(Instance<PyThenBuilder>), &ThenClass::dealloc);
  builder.doc("Builder that allows chaining more `when` clauses or finishing with `otherwise`");
  // Only a ThenBuilder offers both ways forward: another `when`, or `otherwise` to finish.
  add_method<&kThenWhen>(builder);
  add_method<&kOtherwise>(builder);
  ThenClass::set_type(builder.build());
  return ThenClass::type();
}

PyTypeObject* chained_when_builder_type() {
  if (ChainedClass::type() != nullptr) return ChainedClass::type();
  ClassBuilder builder("ChainedWhenBuilder", sizeof(Instance<PyChainedWhenBuilder>),
                       &ChainedClass::dealloc);
  builder.doc("Builder for chained when clauses that requires a `then` clause");
  // A ChainedWhenBuilder offers only `then`, so the chain cannot end on an unanswered `when`.
  add_method<&kChainedThen>(builder);
  ChainedClass::set_type(builder.build());
  return ChainedClass::type();
}

}  // namespace orvik::py
