/*
 * Turns an expression into a condition: an expression that already wraps a condition is moved out,
 * and any other expression becomes an Equals comparison of it against the boolean true.
 */
#include "orvik/value/to_condition.hpp"

#include <utility>

#include "orvik/value/predicate_value.hpp"

namespace orvik {

Condition to_condition(Expression expression) {
  if (Condition* wrapped = expression.get_if<Condition>()) return std::move(*wrapped);
  return Condition(Condition::Equals{share(std::move(expression)),
                                     share(Expression(PredicateValue(PredicateValue::Bool{true}))),
                                     false});
}

}  // namespace orvik
