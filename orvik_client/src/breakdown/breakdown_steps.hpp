#pragma once

// What both ways of building the levels of a breakdown share.

#include <cstddef>
#include <vector>

#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/breakdown_node.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/value/names.hpp"

namespace orvik::breakdown_steps {

// Each aggregation's output column (the column of its value reference), in
// order, repeats kept.
inline std::vector<ColumnName> aggregation_names(const Breakdown& record) {
  std::vector<ColumnName> names;
  names.reserve(record.value_nodes.size());
  for (const Aggregation& aggregation : record.value_nodes) {
    names.push_back(aggregation.aggregated().column);
  }
  return names;
}

// The column names of the keys in force at `level`: the first `level` keys.
inline std::vector<ColumnName> key_names(const Breakdown& record, std::size_t level) {
  std::vector<ColumnName> names;
  names.reserve(level);
  for (std::size_t i = 0; i < level; ++i) names.push_back(record.attributes[i].column);
  return names;
}

// The finished branches of `fork`, branch n being level n, as the levels of
// the breakdown `name`; the fork stays open until the levels are stacked.
inline BreakdownBuilder assemble(const Breakdown& record, dsl::ForkBuilder&& fork, BranchId name) {
  std::vector<BreakdownLevelBuilder> levels;
  levels.reserve(fork.branches.size());
  for (std::size_t level = 0; level < fork.branches.size(); ++level) {
    levels.push_back(
        BreakdownLevelBuilder{std::move(fork.branches[level]), key_names(record, level)});
  }
  return BreakdownBuilder{std::move(levels),
                          std::move(name),
                          std::move(fork.input),
                          std::move(fork.fork),
                          std::move(fork.name),
                          aggregation_names(record),
                          {}};
}

}  // namespace orvik::breakdown_steps
