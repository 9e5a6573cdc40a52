#pragma once

// A breakdown turns the current table of a builder into a hierarchy of
// totals over k grouping keys: level 0 is the grand total, level n has one
// row per distinct combination of the first n keys. Every level is a branch
// of one fork of the input; `BreakdownBuilder::to_table_ops` stacks the
// levels into one table ordered as a tree.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/breakdown/breakdown_node.hpp"
#include "orvik/dsl/name_clash.hpp"
#include "orvik/dsl/repeated_column.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/predicate_value.hpp"

namespace orvik {

// One level of a breakdown: its table and the keys in force there (empty at
// level 0, k_1..k_n at level n).
struct BreakdownLevelBuilder {
  dsl::TableBuilder builder;
  std::vector<ColumnName> keys;
};

// The result of a breakdown: one builder per level, and the open fork they
// were cut from (`input`, `fork`, `fork_id`: everything of the fork but its
// branches). Its holder may replace level builders, append scalar columns
// and rename it before `to_table_ops` uses it up.
struct BreakdownBuilder {
  // Level 0 first; entry n always belongs to level n.
  std::vector<BreakdownLevelBuilder> levels;
  // The name of the final table, exactly as given (no random part).
  BranchId breakdown_name;
  // The builder that was forked.
  dsl::TableBuilder input;
  // The current columns of `input`, handed to every level branch.
  Fork fork;
  // The name of the Fork node the level branches read.
  BranchId fork_id;
  // Each aggregation's output column, in aggregation order (repeats kept).
  std::vector<ColumnName> aggregation_names;
  // Constant columns of the final table, in the order they were added.
  std::vector<std::pair<ColumnName, PredicateValue>> scalar_columns;

  // Appends a constant column to the final table. A name the final table
  // has already (an aggregation's column, a column the breakdown makes, an
  // earlier scalar column) is refused, and nothing changes.
  Expected<void, dsl::RepeatedColumn> add_scalar_column(ColumnName column, PredicateValue value);

  // Stacks the levels into one table (the fork closed with a union), numbers
  // every node among its siblings ("NODE_ORDER"), adds the dotted path of
  // sibling numbers from the root ("NODE_ORDER_PATH") with one self-join per
  // depth, appends the scalar columns and names the current table
  // `breakdown_name` (a node of the input bearing that name takes a new
  // one). Stacking brings the levels and the input together as closing a
  // fork does: a level's node named like a different node is kept apart; a
  // NameClash within the input leaves the breakdown builder as it was.
  // The steps after it join and close only tables the breakdown names by
  // drawn names; should two drawn names meet there, the breakdown builder is
  // used up and left without levels.
  Expected<dsl::TableBuilder, dsl::NameClash> to_table_ops() &&;
};

// Breaks the current table of `builder` down over `grouping_keys` (coarsest
// first): the record is made of the arguments (each key a reference whose
// node and column parts are both the key's name) and handed to
// `apply_breakdown_to`. An absent separator means ":". Never fails: any key
// list, aggregation list and condition is accepted (callers that refuse
// repeated columns ask `repeated_breakdown_column` first).
BreakdownBuilder breakdown(dsl::TableBuilder builder, std::string_view breakdown_name,
                           std::vector<ColumnName> grouping_keys,
                           std::vector<Aggregation> aggregations, Condition filter,
                           std::vector<LevelOperationEntry> level_operations,
                           std::optional<std::string> node_id_separator);

// Why a breakdown over `grouping_keys` with `aggregations` would make a
// table with two columns of one name (and keep one): an aggregation's
// column (named like the column it aggregates) is also the column of an
// earlier aggregation, or one the breakdown makes itself (the five level
// columns, NODE_ORDER, NODE_ORDER_PATH, NODE_ORDER_<n>), or, when its levels
// are group-bys (no level operations), a grouping key's.
struct RepeatedBreakdownColumn {
  ColumnName column;
  // The breakdown makes a column of that name itself.
  bool made_by_breakdown;
};
std::optional<RepeatedBreakdownColumn> repeated_breakdown_column(
    const std::vector<ColumnName>& grouping_keys, const std::vector<Aggregation>& aggregations,
    bool level_operations);

// The first range among `level_operations` that covers no level of a
// breakdown over `key_count` keys, whose levels are 0 to `key_count`: its
// end is at or below its start, or its start is past the deepest level.
// Such an operation would do nothing, and yet, as any level operation,
// take away the levels' default sort by key. A range that reaches past the
// deepest level covers the levels up to it.
std::optional<LevelRange> empty_level_range(
    const std::vector<LevelOperationEntry>& level_operations, std::size_t key_count);

// The breakdown of `record` over the current table of `builder`, named
// `name`. Without level operations each level is a group-by of the input in
// its own branch of a fork (named from "brk_fork_{name}_"); with them the
// work goes to `apply_breakdown_with_partitioning`.
BreakdownBuilder apply_breakdown_to(const Breakdown& record, dsl::TableBuilder builder,
                                    BranchId name);

}  // namespace orvik
