/*
 * Builds a breakdown by computing every level's columns on one table and then splitting that table
 * into one branch per level. For each level, from 0 to the number of keys, it computes the node
 * id, parent id, level number, level name, node name and one column per aggregation, windowed over
 * that level's first keys. These go under per-level names that share one drawn suffix. Levels are
 * added deepest first, and each is followed by the Sort, Filter and Limit operations whose range
 * covers it, re-pointed at that level's columns. A fork then gives each level a branch that keeps
 * one row per node under the base column names. The branches are handed to assemble in level
 * order.
 */
#include "orvik/breakdown/level_operations.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "breakdown_steps.hpp"
#include "orvik/breakdown/level_columns.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_ops.hpp"
#include "orvik/value/agg_expression.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/predicate_value.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {
namespace {

// The upper rank bound used when offset plus span would overflow.
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

Expression reference(const ValueNodeRef& ref) {
  return Expression(PredicateValue(PredicateValue::Node{ref}));
}

Expression int_literal(std::int64_t value) {
  return Expression(PredicateValue(PredicateValue::Int{value}));
}

Expression product(const ValueNodeRef& value, const ValueNodeRef& weight) {
  return Expression(Expression::BinaryExpression{BinaryOperator::Multiply, share(reference(value)),
                                                 share(reference(weight))});
}

template <class Kind>
Expression aggregate(Kind kind) {
  return Expression(AggExpression(std::move(kind)));
}

// Level 2, base "sales" and id "k7" give "LEVEL_2_sales_k7". The id is drawn once per
// build_column_level_expressions call, so it is the same for every level and every column of one
// breakdown.
std::string per_level_name(std::size_t level, std::string_view base, std::string_view id) {
  std::string name = "LEVEL_";
  name += std::to_string(level);
  name += '_';
  name += base;
  name += '_';
  name += id;
  return name;
}

bool selects(const LevelOperationEntry& entry, std::size_t level) {
  // An entry without a range applies to every level. A range is half-open, so start 1 and end 3
  // select levels 1 and 2.
  if (!entry.range) return true;
  return entry.range->start <= level && level < entry.range->end;
}

// Base name -> per-level column of one level: what the level's Sort and
// Filter operations are re-pointed with.
using LevelNames = std::unordered_map<std::string_view, NodeName>;

LevelNames level_names_of(const LevelColumns& columns) {
  LevelNames names;
  names.reserve(columns.size());
  // The views point into the base names held by `columns`, so the map is valid only while
  // `columns` lives.
  for (const auto& [base, column] : columns) names.emplace(base.view(), NodeName(column.column));
  return names;
}

// A reference to a base name becomes a reference to the level's column of
// it, in both parts (one shared text); any other reference is kept whole.
template <class Value>
void repoint(Value& value, const LevelNames& names) {
  auto visitor = visitor_fn([&](ValueNodeRef& ref) {
    auto it = names.find(ref.column.view());
    if (it == names.end()) return;
    ref.node = it->second;
    ref.column = ColumnName(it->second);
  });
  visit_value_node_refs_mut(value, visitor);
}

const std::string& column_of(const LevelColumns& columns, std::string_view base) {
  return columns.at(ColumnName(base)).column;
}

// Keeps the nodes ranked offset + 1 to offset + limit among the children of
// each parent, ranked by where their first row stands in the table's
// current order. Every row of a node that is cut goes.
void apply_limit(dsl::TableBuilder& builder, const level_op::Limit& limit,
                 const LevelColumns& columns) {
  // With neither an offset nor a limit every node is kept, so no helper columns are added.
  if (!limit.offset && !limit.limit) return;
  const auto [lower, upper] = limit_rank_bounds(limit.offset, limit.limit);

  const std::string row_number = dsl::gen_rand_id("BRK_LIMIT_row_number");
  const std::string first_row = dsl::gen_rand_id("BRK_LIMIT_min_row_number");
  const std::string group_rank = dsl::gen_rand_id("BRK_LIMIT_group_rank");

  // Records each row's position in the current order, which the Sort operations applied so far
  // have set.
  builder.append_operation(table_op::WithRowNumber{ColumnName(row_number), std::nullopt});

  std::vector<ExpressionPtr> per_node;
  per_node.push_back(share(dsl::expr::col(column_of(columns, BRK_NODE_ID))));
  // Every row of a node gets the position of that node's first row, so all of its rows share one
  // rank below.
  builder = dsl::with_column(
      std::move(builder), first_row,
      dsl::expr::over_with_options(dsl::expr::min(dsl::expr::col(row_number)), std::move(per_node),
                                   std::nullopt, WindowMapping::GroupsToRows));

  std::vector<ExpressionPtr> per_parent;
  per_parent.push_back(share(dsl::expr::col(column_of(columns, BRK_PARENT_NODE_ID))));
  // A dense rank of those positions within each parent numbers its children 1, 2, 3 with no gaps,
  // however many rows each child has.
  builder =
      dsl::with_column(std::move(builder), group_rank,
                       dsl::expr::over_with_options(
                           dsl::expr::rank(dsl::expr::col(first_row),
                                           RankOptions{RankMethod::Dense, false}, std::nullopt),
                           std::move(per_parent), std::nullopt, WindowMapping::GroupsToRows));

  std::vector<ConditionPtr> bounds;
  bounds.push_back(share(
      Condition(Condition::Greater{share(dsl::expr::col(group_rank)), share(int_literal(lower))})));
  bounds.push_back(share(
      Condition(Condition::Less{share(dsl::expr::col(group_rank)), share(int_literal(upper))})));
  // Both bounds are strict: offset 2 and limit 3 give bounds 2 and 6, which keeps ranks 3 to 5.
  builder.filter_in_place(Condition(Condition::And{std::move(bounds)}));

  // The helper columns go, leaving the table's columns as they were before the limit.
  builder.drop_many_in_place(
      {ColumnName(row_number), ColumnName(first_row), ColumnName(group_rank)});
}

void apply_level_operation(dsl::TableBuilder& builder, const LevelOperation& operation,
                           const LevelColumns& columns, const LevelNames& names) {
  if (const auto* sort = std::get_if<level_op::Sort>(&operation)) {
    // A copy is re-pointed, so the record's sort keys keep their base names for the next level.
    table_op::Sort sorted{sort->keys};
    for (SortBy& key : sorted.keys) repoint(key.by, names);
    builder.append_operation(std::move(sorted));
  } else if (const auto* filter = std::get_if<level_op::Filter>(&operation)) {
    // Also a copy, for the same reason as the sort keys.
    Condition condition = filter->condition;
    repoint(condition, names);
    builder.filter_in_place(std::move(condition));
  } else {
    // The Limit reads this level's node and parent id columns directly instead of through
    // re-pointing.
    apply_limit(builder, std::get<level_op::Limit>(operation), columns);
  }
}

// Level n's branch: every input row carries the columns of every level, so
// the branch keeps the first row of each level-n node, in table order, and
// offers the level's columns under their base names.
void build_partitioned_level(dsl::TableBuilder& branch, std::size_t level,
                             const LevelColumns& columns, const ColumnName& row_number) {
  branch.filter_in_place(
      Condition(Condition::Equals{share(dsl::expr::col(column_of(columns, BRK_LEVEL_VALUE))),
                                  share(int_literal(static_cast<std::int64_t>(level))), false}));

  std::vector<ExpressionPtr> per_node;
  per_node.push_back(share(dsl::expr::col(column_of(columns, BRK_NODE_ID))));
  std::vector<ColumnExpression> numbered;
  // A zero-based row number within each node, in table order. Keeping 0 leaves one row per node:
  // its first.
  numbered.emplace_back(row_number, dsl::expr::over_with_options(
                                        Expression(Expression::RowNumber{0}), std::move(per_node),
                                        std::nullopt, WindowMapping::GroupsToRows));
  branch.with_columns_in_place(std::move(numbered));
  branch.filter_in_place(Condition(
      Condition::Equals{share(dsl::expr::col(row_number.view())), share(int_literal(0)), false}));
  branch.drop_in_place(row_number);

  std::vector<std::pair<Expression, ColumnName>> renamed;
  renamed.reserve(columns.size());
  // Every level has the same base names, so every branch ends with the same columns under the same
  // names, as stacking the branches needs. Other levels' columns are not carried over.
  for (const auto& [base, column] : columns) {
    renamed.emplace_back(dsl::expr::col(column.column), base);
  }
  branch.select_as_in_place(std::move(renamed));
}

}  // namespace

Expression level_aggregation_expression(const Aggregation& aggregation) {
  // Turns an aggregation into the expression its level column computes. Windowing by the level's
  // keys is added by the caller.
  return std::visit(
      [](const auto& kind) -> Expression {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Aggregation::Sum>) {
          return aggregate(AggExpression::Sum{share(reference(kind.column))});
        } else if constexpr (std::is_same_v<Kind, Aggregation::Avg>) {
          return aggregate(AggExpression::Mean{share(reference(kind.column))});
        } else if constexpr (std::is_same_v<Kind, Aggregation::Median>) {
          return aggregate(AggExpression::Median{share(reference(kind.column))});
        } else if constexpr (std::is_same_v<Kind, Aggregation::WeightedSum>) {
          // Values 10 and 20 with weights 1 and 3 give a weighted sum of 10 + 60 = 70. The branch
          // below gives them a weighted average of 70 / 4 = 17.5.
          return aggregate(AggExpression::Sum{share(product(kind.value, kind.weight))});
        } else if constexpr (std::is_same_v<Kind, Aggregation::WeightedAvg>) {
          // The mean of the products would rank groups by a number that is no
          // weighted average; this is the weighted average itself.
          return Expression(Expression::BinaryExpression{
              BinaryOperator::Divide,
              share(aggregate(AggExpression::Sum{share(product(kind.value, kind.weight))})),
              share(aggregate(AggExpression::Sum{share(reference(kind.weight))}))});
        } else if constexpr (std::is_same_v<Kind, Aggregation::WeightedMedian>) {
          // The median of the products value × weight: for the example above, the median of 10 and
          // 60.
          return aggregate(AggExpression::Median{share(product(kind.value, kind.weight))});
        } else {
          static_assert(std::is_same_v<Kind, Aggregation::Unique>);
          // The value when the group holds exactly one distinct value, otherwise null. A group of
          // 5 and 5 gives 5; a group of 5 and 6 gives null.
          const ExpressionPtr value = share(reference(kind.column));
          Rule single;
          single.condition = share(Condition(Condition::Equals{
              share(aggregate(AggExpression::NUnique{value})), share(int_literal(1)), false}));
          single.on_match = value;
          return Expression(
              RuleSet{{std::move(single)}, share(Expression(Expression::Null{value}))});
        }
      },
      aggregation.variant());
}

std::pair<std::int64_t, std::int64_t> limit_rank_bounds(std::optional<std::int64_t> offset,
                                                        std::optional<std::uint32_t> limit) {
  // With no offset the lower bound is 0. With no limit the span is 2^32, beyond any rank a uint32
  // limit can reach. Offset 2 with limit 3 gives (2, 6).
  const std::int64_t lower = offset.value_or(0);
  const std::int64_t span =
      static_cast<std::int64_t>(limit.value_or(std::numeric_limits<std::uint32_t>::max())) + 1;
  std::int64_t upper = 0;
  // An offset within 2^32 of the largest i64 would overflow; no rank comes
  // near the bound either way.
  if (__builtin_add_overflow(lower, span, &upper)) upper = kMaxI64;
  return {lower, upper};
}

LevelColumnMap build_column_level_expressions(const Breakdown& record) {
  const std::string_view separator = node_id_separator_or_default(record.node_id_separator);
  // Drawn once here, so every level's column names share it.
  const std::string id = dsl::gen_rand_id("");

  LevelColumnMap map;
  // Levels run from 0, which has no keys and holds the totals, up to the number of keys. Each
  // level takes the first `level` keys.
  for (std::size_t level = 0; level <= record.attributes.size(); ++level) {
    const std::span<const ValueNodeRef> keys(record.attributes.data(), level);

    std::vector<std::pair<std::string_view, Expression>> entries;
    entries.reserve(5 + record.value_nodes.size());
    // Five fixed entries, then one per aggregation, named by its output column.
    entries.emplace_back(BRK_NODE_ID, create_node_id(keys, separator));
    entries.emplace_back(BRK_PARENT_NODE_ID, create_parent(keys, separator));
    entries.emplace_back(BRK_LEVEL_VALUE, int_literal(static_cast<std::int64_t>(level)));
    entries.emplace_back(BRK_LEVEL_NAME, create_level_name(keys));
    entries.emplace_back(BRK_NODE_NAME, create_node_name(keys));
    for (const Aggregation& aggregation : record.value_nodes) {
      entries.emplace_back(aggregation.aggregated().column.view(),
                           level_aggregation_expression(aggregation));
    }

    // The keys themselves, as stored, not new column references; one
    // shared set for every column of the level.
    std::vector<ExpressionPtr> partition;
    partition.reserve(keys.size());
    for (const ValueNodeRef& key : keys) partition.push_back(share(reference(key)));

    LevelColumns columns;
    for (auto& [base, expression] : entries) {
      // Level 0 has no keys, so its expressions stay unwindowed and span the whole table, giving
      // every row the same value.
      if (level > 0) {
        expression = dsl::expr::over_with_options(std::move(expression), partition, std::nullopt,
                                                  WindowMapping::GroupsToRows);
      }
      // A later entry of the same base name wins.
      columns.insert_or_assign(ColumnName(base),
                               LevelColumn{per_level_name(level, base, id), std::move(expression)});
    }
    map.emplace(level, std::move(columns));
  }
  return map;
}

dsl::TableBuilder breakdown_with_partitioning(const Breakdown& record, dsl::TableBuilder builder,
                                              const LevelColumnMap& columns) {
  // Deepest level first: a Filter or Limit at one level removes rows before any shallower level's
  // columns are computed, so those aggregates count only the rows kept.
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    const auto& [level, level_columns] = *it;
    std::vector<ColumnExpression> computed;
    computed.reserve(level_columns.size());
    for (const auto& [base, column] : level_columns) {
      computed.emplace_back(ColumnName(column.column), column.expression);
    }
    // A level's operations run after its columns exist, since the re-pointed Sorts and Filters
    // read them.
    builder.with_columns_in_place(std::move(computed));

    const LevelNames names = level_names_of(level_columns);
    for (const LevelOperationEntry& entry : record.level_operations) {
      if (selects(entry, level))
        apply_level_operation(builder, entry.operation, level_columns, names);
    }
  }
  return builder;
}

BreakdownBuilder apply_breakdown_with_partitioning(const Breakdown& record,
                                                   dsl::TableBuilder builder, BranchId name) {
  // The record's filter runs before any level column, so every level aggregates only the matching
  // rows. An always-true filter adds no step.
  if (!record.filter.is<Condition::True>()) builder.filter_in_place(record.filter);
  const LevelColumnMap columns = build_column_level_expressions(record);
  builder = breakdown_with_partitioning(record, std::move(builder), columns);

  BranchId fork_name(builder.fresh_name("fork_").view());
  // Every level branch reads this one table, which carries all levels' columns.
  dsl::ForkBuilder fork = dsl::ForkBuilder::open(std::move(builder), std::move(fork_name));
  // One drawn name serves as the temporary row-number column in every branch; each branch drops it
  // again.
  const ColumnName row_number(dsl::gen_rand_id(""));

  // Branches are added in level order, since assemble takes branch n as level n.
  for (std::size_t level = 0; level <= record.attributes.size(); ++level) {
    dsl::ForkBranchBuilder branch = std::move(fork).add_branch();
    build_partitioned_level(branch.builder, level, columns.at(level), row_number);
    fork = std::move(branch).finish();
  }

  return breakdown_steps::assemble(record, std::move(fork), std::move(name));
}

}  // namespace orvik
