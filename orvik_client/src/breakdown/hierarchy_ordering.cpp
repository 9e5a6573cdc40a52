#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/level_columns.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_ops.hpp"
#include "orvik/graph/join_mode.hpp"

namespace orvik {
namespace {

constexpr std::string_view kNodeOrder = BRK_NODE_ORDER;
constexpr std::string_view kNodeOrderPath = BRK_NODE_ORDER_PATH;

// The names of the columns a depth pass reads from the matched ancestor row,
// and of the cursor that walks up the hierarchy. Drawn once per breakdown;
// every pass reuses them.
struct AncestorColumns {
  ColumnName joined_parent_id;
  ColumnName parent_cursor;
  ColumnName joined_node_id;
};

// One step up the hierarchy: a left self-join of the table on cursor =
// NODE_ID brings the ancestor's NODE_ORDER in as `order_column`, and the
// cursor moves on to that ancestor's parent.
Expected<dsl::TableBuilder, dsl::NameClash> add_ancestor_order(dsl::TableBuilder builder,
                                                               const AncestorColumns& names,
                                                               const ColumnName& order_column) {
  dsl::ForkBuilder fork = std::move(builder).fork();
  fork = std::move(fork).add_branch().finish();

  dsl::ForkBranchBuilder ancestors = std::move(fork).add_branch();
  std::vector<std::pair<Expression, ColumnName>> ancestor_columns;
  ancestor_columns.emplace_back(dsl::expr::col(BRK_NODE_ID), names.joined_node_id);
  ancestor_columns.emplace_back(dsl::expr::col(BRK_PARENT_NODE_ID), names.joined_parent_id);
  ancestor_columns.emplace_back(dsl::expr::col(kNodeOrder), order_column);
  ancestors.builder.select_as_in_place(std::move(ancestor_columns));
  fork = std::move(ancestors).finish();

  std::vector<JoinKey> join_on;
  join_on.emplace_back(dsl::expr::col(names.parent_cursor.view()),
                       dsl::expr::col(names.joined_node_id.view()));
  // Branches 0 and 1 both exist and differ, and each holds only its own
  // table, named by a drawn name: the join always happens.
  if (auto joined = fork.join_branches(0, 1, JoinMode::Left, std::move(join_on), std::nullopt);
      !joined) {
    dsl::BranchJoinError refused = std::move(joined).error();
    return Unexpected(dsl::NameClash{NodeName(), std::move(refused.message),
                                     refused.kind == dsl::BranchJoinErrorKind::Internal});
  }
  ORVIK_TRY_ASSIGN(builder, std::move(fork).union_into());

  builder = dsl::with_column(std::move(builder), names.parent_cursor.view(),
                             dsl::expr::col(names.joined_parent_id.view()));
  builder.drop_many_in_place({names.joined_node_id, names.joined_parent_id});
  return builder;
}

// NODE_ORDER_PATH: the sibling numbers from the root down to the row,
// joined with "."; the depths without an ancestor are null and skipped.
// Drops the per-depth columns and the cursor afterwards.
void add_node_order_path(dsl::TableBuilder& builder, std::vector<ColumnName> order_columns,
                         const ColumnName& parent_cursor) {
  const ColumnName deepest = std::move(order_columns.back());
  order_columns.pop_back();

  std::vector<ExpressionPtr> nearer;
  nearer.reserve(order_columns.size());
  for (auto it = order_columns.rbegin(); it != order_columns.rend(); ++it) {
    nearer.push_back(share(dsl::expr::col(it->view())));
  }
  builder = dsl::with_column(
      std::move(builder), kNodeOrderPath,
      dsl::expr::concat_with_sep(dsl::expr::col(deepest.view()), ".", true, std::move(nearer)));

  std::vector<ColumnName> dropped;
  dropped.reserve(order_columns.size() + 1);
  for (ColumnName& column : order_columns) {
    if (column.view() != kNodeOrder) dropped.push_back(std::move(column));
  }
  dropped.push_back(parent_cursor);
  dropped.push_back(deepest);
  builder.drop_many_in_place(dropped);
}

}  // namespace

Expected<dsl::TableBuilder, dsl::NameClash> BreakdownBuilder::to_table_ops() && {
  const std::size_t level_count = levels.size();

  // Closing leaves its parts as they were when it refuses: then they go
  // back where they came from.
  std::vector<dsl::TableBuilder> branches;
  branches.reserve(level_count);
  for (BreakdownLevelBuilder& level : levels) branches.push_back(std::move(level.builder));
  Expected<dsl::TableBuilder, dsl::NameClash> stacked = dsl::TableBuilder::close_fork(
      branches, input, fork, fork_id, dsl::TableBuilder::NoBranches::KeepInput);
  if (!stacked) {
    for (std::size_t i = 0; i < level_count; ++i) levels[i].builder = std::move(branches[i]);
    return stacked;
  }
  dsl::TableBuilder builder = std::move(stacked).value();
  levels.clear();

  // No order_by: the rows of one parent all come from one level table, in
  // the order its level's sort gave them.
  std::vector<ExpressionPtr> siblings;
  siblings.push_back(share(dsl::expr::col(BRK_PARENT_NODE_ID)));
  builder = dsl::with_column(
      std::move(builder), kNodeOrder,
      dsl::expr::over_with_options(Expression(Expression::RowNumber{1}), std::move(siblings),
                                   std::nullopt, WindowMapping::GroupsToRows));

  AncestorColumns names;
  names.joined_parent_id = ColumnName(dsl::gen_rand_id("JOINED_PARENT_ID_"));
  names.parent_cursor = ColumnName(dsl::gen_rand_id("TMP_PARENT_"));
  names.joined_node_id = ColumnName(dsl::gen_rand_id("JOINED_NODE_ID_"));
  builder = dsl::with_column(std::move(builder), names.parent_cursor.view(),
                             dsl::expr::col(BRK_PARENT_NODE_ID));

  // One pass per depth below the root; a breakdown without keys still takes
  // one, so its path is built like every other.
  const std::size_t bound = std::max<std::size_t>(2, level_count);
  std::vector<ColumnName> order_columns;
  order_columns.reserve(bound);
  order_columns.emplace_back(kNodeOrder);
  for (std::size_t depth = 1; depth < bound; ++depth) {
    ColumnName order_column(std::string(BRK_ANCESTOR_ORDER_PREFIX) + std::to_string(depth));
    ORVIK_TRY_ASSIGN(builder, add_ancestor_order(std::move(builder), names, order_column));
    order_columns.push_back(std::move(order_column));
  }

  add_node_order_path(builder, std::move(order_columns), names.parent_cursor);

  for (auto& [column, value] : scalar_columns) {
    std::vector<ColumnExpression> constant;
    constant.emplace_back(std::move(column), Expression(std::move(value)));
    builder.with_columns_in_place(std::move(constant));
  }

  // The name given to the breakdown is its table's; a node of the input
  // bearing it (a source, an earlier breakdown's table) is kept apart.
  builder.take_name(std::move(breakdown_name));
  return builder;
}

}  // namespace orvik
