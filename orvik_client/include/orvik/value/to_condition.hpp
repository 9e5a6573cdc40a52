#pragma once

#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"

namespace orvik {

// An expression used where a condition is expected. A condition wrapped as
// an expression (what the comparison operators build) is unwrapped as it
// is; any other expression, a boolean column or literal included, becomes
// Equals(expression, true literal, false).
Condition to_condition(Expression expression);

}  // namespace orvik
