#pragma once

#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

struct GroupBy {
  // The grouping keys.
  std::vector<ValueNodeRef> attributes;
  // The aggregated columns.
  std::vector<Aggregation> value_nodes;
  // Always present; callers without a filter pass True.
  Condition filter;

  friend bool operator==(const GroupBy&, const GroupBy&) = default;
};

void serialize(const GroupBy& spec, json::Serializer& out);

}  // namespace orvik
