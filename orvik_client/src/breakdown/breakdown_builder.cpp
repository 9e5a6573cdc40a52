/*
 * Builds a breakdown: a table grouped at every depth of its grouping keys, each row labelled with
 * its level and node columns. With level operations the work goes to the partitioning path;
 * otherwise a fork gets one branch per level, 0 through the key count, each a group-by of the
 * first n keys, and `breakdown_steps::assemble` joins the branches. The helpers in the anonymous
 * namespace name the columns the breakdown makes itself. `repeated_breakdown_column`,
 * `empty_level_range` and `add_scalar_column` reject clashing column names or unusable level
 * ranges.
 */
#include "orvik/breakdown/breakdown_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "breakdown_steps.hpp"
#include "orvik/breakdown/level_columns.hpp"
#include "orvik/breakdown/level_operations.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/group_by.hpp"
#include "orvik/graph/table.hpp"

namespace orvik {
namespace {

// Level n as a group-by of the fork's columns: the keys k_1..k_n, every
// aggregation and the breakdown's filter, sorted by the last key (level 0
// has none), then the five level columns; only the aggregated columns and
// the level columns are kept.
void build_group_by_level(dsl::TableBuilder& level, const Breakdown& record, std::size_t n,
                          std::string_view separator, std::string_view breakdown_name) {
  // The first n attributes; n never exceeds the attribute count because the caller counts from 0
  // to that count. With attributes [region, city], n = 1 gives [region] and n = 0 gives none.
  const std::span<const ValueNodeRef> keys(record.attributes.data(), n);
  level.group_by_in_place(GroupBy{std::vector<ValueNodeRef>(keys.begin(), keys.end()),
                                  record.value_nodes, record.filter});
  // Level 0 has no key to sort on, so its rows stay in group-by order.
  if (n >= 1) {
    level.append_operation(
        table_op::Sort{{SortBy{dsl::expr::col(keys.back().column.view()), false, true}}});
  }

  std::vector<ColumnExpression> level_columns;
  level_columns.reserve(5);
  // Every row of level n carries n as an Int literal; level 2 writes 2.
  level_columns.emplace_back(
      ColumnName(BRK_LEVEL_VALUE),
      Expression(PredicateValue(PredicateValue::Int{static_cast<std::int64_t>(n)})));
  // The four name and id columns are derived from the same keys; the id and parent columns also
  // use the separator.
  level_columns.emplace_back(ColumnName(BRK_LEVEL_NAME), create_level_name(keys));
  level_columns.emplace_back(ColumnName(BRK_NODE_ID), create_node_id(keys, separator));
  level_columns.emplace_back(ColumnName(BRK_PARENT_NODE_ID), create_parent(keys, separator));
  level_columns.emplace_back(ColumnName(BRK_NODE_NAME), create_node_name(keys));
  level.with_columns_in_place(std::move(level_columns));

  // For breakdown "sales" at n = 1 the prefix is "brk_with_derived_sales_lvl1_", handed to
  // `gen_rand_id` to form the branch name.
  std::string prefix = "brk_with_derived_";
  prefix += breakdown_name;
  prefix += "_lvl";
  prefix += std::to_string(n);
  prefix += '_';
  level.set_name(BranchId(dsl::gen_rand_id(prefix)));

  // The grouping keys themselves are dropped; only the aggregation columns and the five level
  // columns go on, so every branch has the same column list.
  std::vector<ColumnName> kept = breakdown_steps::aggregation_names(record);
  for (std::string_view column :
       {BRK_LEVEL_VALUE, BRK_LEVEL_NAME, BRK_NODE_ID, BRK_PARENT_NODE_ID, BRK_NODE_NAME}) {
    kept.emplace_back(column);
  }
  level.select_in_place(kept);
}

BreakdownBuilder apply_group_by_levels(const Breakdown& record, dsl::TableBuilder builder,
                                       BranchId name) {
  std::string fork_prefix = "brk_fork_";
  fork_prefix += name.view();
  fork_prefix += '_';
  // The fork's name is "brk_fork_<name>_" passed through `fresh_name`.
  BranchId fork_name(builder.fresh_name(fork_prefix).view());
  dsl::ForkBuilder fork = dsl::ForkBuilder::open(std::move(builder), std::move(fork_name));
  const std::string_view separator = node_id_separator_or_default(record.node_id_separator);

  const std::size_t key_count = record.attributes.size();
  // k keys give k + 1 branches: with 2 keys, levels 0, 1 and 2.
  for (std::size_t n = 0; n <= key_count; ++n) {
    // The fork is moved into the branch and given back by `finish`; each branch has to be finished
    // before the next is opened, or `fork` is left moved-from.
    dsl::ForkBranchBuilder branch = std::move(fork).add_branch();
    build_group_by_level(branch.builder, record, n, separator, name.view());
    fork = std::move(branch).finish();
  }

  return breakdown_steps::assemble(record, std::move(fork), std::move(name));
}

// NODE_ORDER_ followed by decimal digits only.
bool is_ancestor_order(std::string_view column) {
  // "NODE_ORDER_12" passes; "NODE_ORDER_" fails on the empty rest and "NODE_ORDER_x1" on the
  // letter.
  if (!column.starts_with(BRK_ANCESTOR_ORDER_PREFIX)) return false;
  column.remove_prefix(BRK_ANCESTOR_ORDER_PREFIX.size());
  return !column.empty() &&
         std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A column the breakdown makes: the five level columns, NODE_ORDER,
// NODE_ORDER_PATH and the per-depth NODE_ORDER_<n>.
bool is_made_column(std::string_view column) {
  for (std::string_view made : {BRK_LEVEL_VALUE, BRK_LEVEL_NAME, BRK_NODE_ID, BRK_PARENT_NODE_ID,
                                BRK_NODE_NAME, BRK_NODE_ORDER, BRK_NODE_ORDER_PATH}) {
    if (column == made) return true;
  }
  return is_ancestor_order(column);
}

}  // namespace

std::optional<RepeatedBreakdownColumn> repeated_breakdown_column(
    const std::vector<ColumnName>& grouping_keys, const std::vector<Aggregation>& aggregations,
    bool level_operations) {
  // Sized for every name it may be handed: the keys and one column per aggregation.
  dsl::RepeatFinder taken(grouping_keys.size() + aggregations.size());
  // A group-by level reads its keys, then its aggregations.
  if (!level_operations) {
    for (const ColumnName& key : grouping_keys) taken.repeats(key);
  }
  for (const Aggregation& aggregation : aggregations) {
    const ColumnName& column = aggregation.aggregated().column;
    // A made column is reported before any repeat, with true marking that clash.
    if (is_made_column(column.view())) {
      return RepeatedBreakdownColumn{column, true};
    }
    // A column `repeats` answers true for is reported with false.
    if (taken.repeats(column)) return RepeatedBreakdownColumn{column, false};
  }
  return std::nullopt;
}

// Returns the first range that is empty (end at or before start) or starts past the key count;
// entries without a range are skipped. With 2 keys, 1..1 and 3..4 are returned and 0..5 passes,
// since only the start is checked against the count.
std::optional<LevelRange> empty_level_range(
    const std::vector<LevelOperationEntry>& level_operations, std::size_t key_count) {
  for (const LevelOperationEntry& entry : level_operations) {
    if (!entry.range) continue;
    const LevelRange& range = *entry.range;
    if (range.end <= range.start || range.start > key_count) return range;
  }
  return std::nullopt;
}

// Checks three clashes in order (an aggregation's name, a made column, an earlier scalar column);
// the first that matches gives the reason, otherwise the pair is appended.
Expected<void, dsl::RepeatedColumn> BreakdownBuilder::add_scalar_column(ColumnName column,
                                                                        PredicateValue value) {
  auto named = [&](const ColumnName& other) { return other == column; };
  const char* why = nullptr;
  if (std::any_of(aggregation_names.begin(), aggregation_names.end(), named)) {
    why = "an aggregation's column is named so";
  } else if (is_made_column(column.view())) {
    why = "the breakdown makes a column of that name itself";
  } else if (std::any_of(scalar_columns.begin(), scalar_columns.end(),
                         [&](const auto& scalar) { return named(scalar.first); })) {
    why = "an earlier scalar column is named so";
  }
  if (why != nullptr) {
    return Unexpected(dsl::repeated_column("add_scalar_column", column, why,
                                           "Give the scalar column a name of its own"));
  }
  scalar_columns.emplace_back(std::move(column), std::move(value));
  return {};
}

BreakdownBuilder breakdown(dsl::TableBuilder builder, std::string_view breakdown_name,
                           std::vector<ColumnName> grouping_keys,
                           std::vector<Aggregation> aggregations, Condition filter,
                           std::vector<LevelOperationEntry> level_operations,
                           std::optional<std::string> node_id_separator) {
  std::vector<ValueNodeRef> attributes;
  attributes.reserve(grouping_keys.size());
  // Each key becomes a reference whose node and column both hold the key text.
  for (const ColumnName& key : grouping_keys) attributes.emplace_back(key.view());
  const Breakdown record(std::move(attributes), std::move(aggregations), std::move(filter),
                         std::move(node_id_separator), std::move(level_operations));
  return apply_breakdown_to(record, std::move(builder), BranchId(breakdown_name));
}

BreakdownBuilder apply_breakdown_to(const Breakdown& record, dsl::TableBuilder builder,
                                    BranchId name) {
  // Any level operation routes the whole breakdown through the partitioning path; the per-level
  // group-by fork is built only without them.
  if (!record.level_operations.empty()) {
    return apply_breakdown_with_partitioning(record, std::move(builder), std::move(name));
  }
  return apply_group_by_levels(record, std::move(builder), std::move(name));
}

}  // namespace orvik
