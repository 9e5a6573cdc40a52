#pragma once

#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// The columns handed to the branches of a fork or partition.
struct Fork {
  std::vector<ValueNodeRef> value_nodes;

  friend bool operator==(const Fork&, const Fork&) = default;
};

void serialize(const Fork& spec, json::Serializer& out);

}  // namespace orvik
