#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/expression_fwd.hpp"

namespace orvik {

// One case of a rule set: when `condition` holds, the value is `on_match`.
struct Rule {
  ConditionPtr condition;
  ExpressionPtr on_match;
  std::optional<std::int32_t> priority;

  friend bool operator==(const Rule& a, const Rule& b) {
    return detail::same(a.condition, b.condition) && detail::same(a.on_match, b.on_match) &&
           a.priority == b.priority;
  }
};

// Ordered rules and the value for rows no rule selects: the value of a
// when/then/otherwise chain. The field is written as "default".
struct RuleSet {
  std::vector<Rule> rules;
  ExpressionPtr default_value;

  friend bool operator==(const RuleSet& a, const RuleSet& b) {
    return a.rules == b.rules && detail::same(a.default_value, b.default_value);
  }
};

// {"condition": ..., "on_match": ..., "priority": ...}
void serialize(const Rule& rule, json::Serializer& out);
// {"rules": [...], "default": ...}
void serialize(const RuleSet& rule_set, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// Objects or arrays of the fields in declaration order.
template <>
Expected<Rule, Error> deserialize<Rule>(Value&& value);
template <>
Expected<RuleSet, Error> deserialize<RuleSet>(Value&& value);

}  // namespace orvik::json
