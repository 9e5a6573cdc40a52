#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvik/graph/join_mode.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// One key pair of a join: evaluated on the left input, on the right input.
using JoinKey = std::pair<Expression, Expression>;

// A join of two nodes, named by `left` and `right` (node names, not column
// references: reference walks never visit them).
struct Join {
  NodeName left;
  NodeName right;
  JoinMode join_mode = JoinMode::Inner;
  std::vector<JoinKey> join_on;
  // Appended to right-hand column names that collide with left-hand ones.
  std::optional<std::string> suffix;
  std::optional<BranchId> left_branch_name;
  std::optional<BranchId> right_branch_name;

  friend bool operator==(const Join&, const Join&) = default;
};

void serialize(const Join& spec, json::Serializer& out);

}  // namespace orvik
