#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

#include "meeting.hpp"
#include "name_check.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/join.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {

Expected<void, NameClash> TableBuilder::join_in_place(TableBuilder&& right, JoinMode join_mode,
                                                      std::vector<JoinKey> join_on,
                                                      std::optional<std::string> suffix) {
  std::string right_suffix = suffix ? std::move(*suffix) : std::string(kDefaultJoinSuffix);
  const NodeName left_name = node_name_;
  const NodeName right_name = right.node_name();

  std::string prefix = "join_";
  prefix += left_name.view();
  prefix += '_';
  prefix += right_name.view();
  const NodeName join_name(gen_rand_id(prefix));

  const std::vector<ColumnName>& left_columns = column_names();
  const std::vector<ColumnName>& right_columns = right.column_names();
  const bool left_columns_only = join_mode == JoinMode::Semi || join_mode == JoinMode::Anti;

  Table joined;
  joined.value_nodes.reserve(left_columns.size() + (left_columns_only ? 0 : right_columns.size()));
  for (const ColumnName& column : left_columns) joined.value_nodes.emplace_back(join_name, column);
  if (!left_columns_only) {
    std::unordered_set<std::string_view> taken;
    taken.reserve(left_columns.size());
    for (const ColumnName& column : left_columns) taken.insert(column.view());
    // Right columns are compared with the left ones only: neither with each
    // other nor with the suffixed names.
    for (const ColumnName& column : right_columns) {
      if (taken.contains(column.view())) {
        std::string renamed(column.view());
        renamed += right_suffix;
        joined.value_nodes.emplace_back(join_name, ColumnName(std::move(renamed)));
      } else {
        joined.value_nodes.emplace_back(join_name, column);
      }
    }
  }

  // Both sides are finished, then each right node is held against the left
  // node of its name: a right node that is the left one is left out, and
  // one that differs is kept apart under a new name.
  ORVIK_TRY(finish_current());
  if (Expected<void, NameClash> finished = right.finish_current(); !finished) {
    unfinish_current();
    return finished;
  }
  const meeting::Outcome met =
      meeting::hold_against(right.nodes_, nullptr, nullptr,
                            [&](const NodeName& name) -> std::optional<name_check::Entry> {
                              const Node* left_node = finished_node(name);
                              if (left_node == nullptr) return std::nullopt;
                              return name_check::Entry::of(*left_node);
                            });
  const NodeName right_name_now = met.now(right_name);

  // The left side's record stays valid for the new builder: its finished
  // nodes are the front of the new node list.
  std::vector<Node> nodes = std::move(nodes_);
  BuiltPrefix left_built = std::move(built_);
  std::vector<Node> right_nodes = std::move(right.nodes_);
  right.built_.clear();
  nodes.reserve(nodes.size() + right_nodes.size() - met.same.size() + 1);
  auto same = met.same.begin();
  for (std::size_t i = 0; i < right_nodes.size(); ++i) {
    if (same != met.same.end() && *same == i) {
      ++same;
      continue;
    }
    nodes.push_back(std::move(right_nodes[i]));
  }
  nodes.push_back(Node{join_name,
                       Join{left_name, right_name_now, join_mode, std::move(join_on),
                            std::move(right_suffix), std::nullopt, std::nullopt},
                       std::nullopt});

  std::string table_name(join_name.view());
  table_name += "_table";
  *this = TableBuilder(std::move(nodes), std::move(joined), BranchId(gen_rand_id(table_name)));
  built_ = std::move(left_built);
  return {};
}

Expected<void, NameClash> TableBuilder::with_columns_from_in_place(
    TableBuilder&& other, std::vector<ColumnExpression> columns, JoinMode join_mode,
    std::vector<JoinKey> join_on) {
  const std::vector<ColumnName> own_columns = column_names();
  ORVIK_TRY(join_in_place(std::move(other), join_mode, std::move(join_on),
                          std::string(kDefaultJoinSuffix)));
  const NodeName joined = node_name_;

  std::unordered_set<std::string_view> own;
  own.reserve(own_columns.size());
  for (const ColumnName& column : own_columns) own.insert(column.view());

  // A right-hand column that clashed with one of ours sits in the joined
  // table under its suffixed name.
  auto resolve = visitor_fn([&](ValueNodeRef& ref) {
    if (ref.node.view() == kLeftSentinel) {
      ref.node = joined;
    } else if (ref.node.view() == kRightSentinel) {
      ref.node = joined;
      if (own.contains(ref.column.view())) {
        std::string renamed(ref.column.view());
        renamed += kDefaultJoinSuffix;
        ref.column = ColumnName(std::move(renamed));
      }
    }
  });
  std::unordered_set<std::string_view> redefined;
  redefined.reserve(columns.size());
  for (auto& [name, expression] : columns) {
    visit_value_node_refs_mut(expression, resolve);
    redefined.insert(name.view());
  }

  std::vector<ColumnName> kept;
  kept.reserve(own_columns.size() + columns.size());
  for (const ColumnName& column : own_columns) {
    if (!redefined.contains(column.view())) kept.push_back(column);
  }
  for (const auto& column : columns) kept.push_back(column.first);

  with_columns_in_place(std::move(columns));
  select_in_place(kept);
  return {};
}

}  // namespace orvik::dsl
