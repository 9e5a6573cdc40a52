#pragma once

// Breakdowns with level operations. Instead of one group-by per level, the
// values of every level are computed on the input rows themselves, as
// window expressions partitioned by the level's keys ("per-level columns").
// The level operations (sort, filter, limit the nodes of chosen levels) are
// appended to that one table, deepest level first; then the table is forked
// into one branch per level, each keeping one row per node of its level.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/breakdown_node.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// The column that holds one level's value of one base name on every input
// row: "LEVEL_{n}_{base}_{id}", and the expression computing it.
struct LevelColumn {
  std::string column;
  Expression expression;
  friend bool operator==(const LevelColumn&, const LevelColumn&) = default;
};

// One level's per-level columns by base name (a level column name or an
// aggregation's output column), in byte order of the base names.
using LevelColumns = std::map<ColumnName, LevelColumn>;

// Every level, 0 (the grand total) to k.
using LevelColumnMap = std::map<std::size_t, LevelColumns>;

// The per-level columns of every level of `record`. One id (gen_rand_id of
// the empty prefix) is drawn per call and shared by all of them. At level
// n >= 1 each expression is a window partitioned by the first n keys; an
// aggregation whose column repeats a base name replaces that entry's
// expression.
LevelColumnMap build_column_level_expressions(const Breakdown& record);

// An aggregation as an expression over the rows of its group, before
// windowing: Sum, Mean and Median of the column; WeightedSum the Sum of
// value * weight; WeightedAvg Sum(value * weight) / Sum(weight);
// WeightedMedian the Median of value * weight (the value language has no
// weighted median); Unique the value where the group has exactly one
// distinct value, else null.
Expression level_aggregation_expression(const Aggregation& aggregation);

// The bounds of the group ranks that a Limit keeps: ranks strictly between
// offset and offset + limit + 1 (an absent offset is 0, an absent limit the
// largest u32). The upper bound saturates at the largest i64 instead of
// overflowing.
std::pair<std::int64_t, std::int64_t> limit_rank_bounds(std::optional<std::int64_t> offset,
                                                        std::optional<std::uint32_t> limit);

// Appends to the current table of `builder`, for each level from the
// deepest up, that level's per-level columns of `columns` and then the
// record's level operations that select it, re-pointed to those columns.
dsl::TableBuilder breakdown_with_partitioning(const Breakdown& record, dsl::TableBuilder builder,
                                              const LevelColumnMap& columns);

// The breakdown of `record` with level operations: the record's filter (when
// not True), the per-level columns and the level operations on the input,
// then a fork (named from "fork_") with one branch per level keeping the
// first row of each of its nodes under the base names.
BreakdownBuilder apply_breakdown_with_partitioning(const Breakdown& record,
                                                   dsl::TableBuilder builder, BranchId name);

}  // namespace orvik
