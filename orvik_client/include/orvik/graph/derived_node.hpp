#pragma once

#include <optional>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/rule_set.hpp"

namespace orvik {

// A value computed by rules.
struct DerivedNode {
  RuleSet rule_set;
  // Names of nodes, not column references: reference walks never visit them.
  std::vector<NodeName> depend_on;
  std::optional<ColumnName> column_name;

  friend bool operator==(const DerivedNode&, const DerivedNode&) = default;
};

void serialize(const DerivedNode& spec, json::Serializer& out);

}  // namespace orvik
