#pragma once

#include <optional>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// Stacks the rows of `inputs` in order (node names, not column references).
struct Union {
  std::vector<NodeName> inputs;
  std::optional<std::vector<ColumnName>> columns;

  friend bool operator==(const Union&, const Union&) = default;
};

void serialize(const Union& spec, json::Serializer& out);

}  // namespace orvik
