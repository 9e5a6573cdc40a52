/*
 * Turns a double into a decimal predicate literal, refusing values that JSON cannot carry.
 */
#include "literal_values.hpp"

#include <cmath>
#include <string>

namespace orvik::py {

PredicateValue float_literal(double value) {
  if (!std::isfinite(value)) {
    // Names the refused value, e.g. -inf for negative infinity.
    std::string name = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    throw value_error("Cannot make a literal of the float " + name +
                      ": NaN and infinite values cannot be written to JSON");
  }
  return PredicateValue::Dec{value};
}

}  // namespace orvik::py
