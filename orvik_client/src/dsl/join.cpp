#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "meeting.hpp"
#include "name_check.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/join.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/support/hash.hpp"
#include "orvik/support/quoted_text.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {
namespace {

// What a repeated column in a joined table is refused with: the operation
// and how to part the two columns.
struct JoinColumnsCaller {
  std::string_view operation;
  // Whether the caller may choose the suffix (`join`, `join_branches`).
  bool suffix_choosable;
};

// The joined table's columns: the left ones, then (unless the join keeps
// the left columns only) the right ones, a right column named like a left
// one renamed with `suffix`. Each name must come once: a suffixed name that
// is a column already (a left column of that name, the right column of
// that name, another right column's new name) is refused, and so is a
// right column kept under a left column's name (an empty suffix).
Expected<Table, RepeatedColumn> joined_table(const NodeName& join_name,
                                             const std::vector<ColumnName>& left_columns,
                                             const std::vector<ColumnName>& right_columns,
                                             bool left_columns_only, std::string_view suffix,
                                             JoinColumnsCaller caller) {
  Table joined;
  joined.value_nodes.reserve(left_columns.size() + (left_columns_only ? 0 : right_columns.size()));
  for (const ColumnName& column : left_columns) joined.value_nodes.emplace_back(join_name, column);
  if (left_columns_only) return joined;

  // The left names, and every name of the joined table so far. The names
  // live in the column lists and in `joined`, whose list does not grow past
  // its reserve.
  RepeatFinder left(left_columns.size()), taken(left_columns.size() + right_columns.size());
  for (const ColumnName& column : left_columns) {
    left.repeats(column);
    taken.repeats(column);
  }
  for (const ColumnName& column : right_columns) {
    const bool renamed = left.contains(column);
    if (renamed) {
      std::string name(column.view());
      name += suffix;
      joined.value_nodes.emplace_back(join_name, ColumnName(std::move(name)));
    } else {
      joined.value_nodes.emplace_back(join_name, column);
    }
    const ColumnName& placed = joined.value_nodes.back().column;
    if (!taken.repeats(placed)) continue;

    std::string why = "the right table's column ";
    append_quoted_text(why, column.view());
    if (renamed && !suffix.empty()) {
      why += " is a left column too and takes the suffix ";
      append_quoted_text(why, suffix);
      why += ", which makes a name the joined table has already";
    } else if (renamed) {
      why += " is a left column too, and the suffix is empty";
    } else {
      why += " is named like another right column's new name";
    }
    std::string remedy =
        caller.suffix_choosable
            ? "Give a suffix that makes a new name, or rename one of the columns first (rename)"
            : "Rename one of the columns first (rename), or drop the one not needed";
    return Unexpected(repeated_column(caller.operation, placed, why, remedy));
  }
  return joined;
}

// The longest join name made of its sides' names. In a chain of joins the
// left side is the last join's table, whose name holds the last join's: such
// names would grow with every join, and the document faster than the chain.
constexpr std::size_t kLongestJoinName = 255;

// The prefix of the name of a join of `left` and `right`: "join_{left}_{right}",
// or, where the name would be longer than kLongestJoinName, "join_" and a hash
// of the two names (joins of the same two sides share it).
std::string join_prefix(const NodeName& left, const NodeName& right) {
  constexpr std::string_view kJoin = "join_";
  std::string prefix(kJoin);
  if (kJoin.size() + left.size() + 1 + right.size() + 1 + kRandIdLength <= kLongestJoinName) {
    prefix += left.view();
    prefix += '_';
    prefix += right.view();
    return prefix;
  }
  const std::size_t hash = combine_hash(std::hash<std::string_view>()(left.view()),
                                        std::hash<std::string_view>()(right.view()));
  char digits[2 * sizeof(std::uint64_t) + 1];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, static_cast<std::uint64_t>(hash));
  prefix += digits;
  return prefix;
}

template <class Value>
const ValueNodeRef* first_side_reference(const Value& value) {
  const ValueNodeRef* found = nullptr;
  auto find = visitor_fn([&](const ValueNodeRef& ref) {
    if (found == nullptr &&
        (ref.node.view() == kLeftSentinel || ref.node.view() == kRightSentinel)) {
      found = &ref;
    }
  });
  visit_value_node_refs(value, find);
  return found;
}

// Whether the table joining `right` to `left` (`left_names` finds the left
// names; the right ones named as the join names them with `suffix`, and
// left out when `left_only`) has the column `name`. Asked only of a name
// that a pair of with_columns_from writes and a later one reads.
bool joined_has(std::string_view name, const std::vector<ColumnName>& left,
                const RepeatFinder& left_names, const std::vector<ColumnName>& right,
                bool left_only, std::string_view suffix) {
  for (const ColumnName& column : left) {
    if (column.view() == name) return true;
  }
  if (left_only) return false;
  for (const ColumnName& column : right) {
    if (!left_names.contains(column)) {
      if (column.view() == name) return true;
    } else if (name.size() == column.view().size() + suffix.size() &&
               name.starts_with(column.view()) && name.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

// The refusal of the pair `pair` reading `column`, which an earlier pair
// writes and the joined table lacks.
EarlierPairRead earlier_pair_read(const ColumnName& pair, const ColumnName& column) {
  std::string message = "with_columns_from: the pair ";
  append_quoted_text(message, pair.view());
  message += " reads the column ";
  append_quoted_text(message, column.view());
  message +=
      ", which an earlier pair of the call writes and the joined table lacks: every pair reads "
      "the joined table, not what the pairs before it write, so it would read nothing. To read "
      "the pairs in order, compute ";
  append_quoted_text(message, pair.view());
  message += " in a second call after this one (with_column reading col(";
  append_quoted_text(message, column.view());
  message += ")), or write the earlier pair's expression in its place";
  return EarlierPairRead{column, std::move(message)};
}

}  // namespace

const ValueNodeRef* side_reference(const Expression& value) {
  return first_side_reference(value);
}

const ValueNodeRef* side_reference(const Condition& value) {
  return first_side_reference(value);
}

Expected<void, JoinRefused> TableBuilder::join_in_place(TableBuilder&& right, JoinMode join_mode,
                                                        std::vector<JoinKey> join_on,
                                                        std::optional<std::string> suffix) {
  return join_as(std::move(right), join_mode, std::move(join_on), std::move(suffix), "join");
}

Expected<void, JoinRefused> TableBuilder::join_as(TableBuilder&& right, JoinMode join_mode,
                                                  std::vector<JoinKey>&& join_on,
                                                  std::optional<std::string> suffix,
                                                  std::string_view operation) {
  std::string right_suffix = suffix ? std::move(*suffix) : std::string(kDefaultJoinSuffix);
  const NodeName left_name = node_name_;
  const NodeName right_name = right.node_name();

  const NodeName join_name =
      gen_fresh_id<NodeName>(join_prefix(left_name, right_name), [&](const NodeName& name) {
        return name == node_name_ || node_named(name) != nullptr || name == right_name ||
               right.node_named(name) != nullptr;
      });

  const bool left_columns_only = join_mode == JoinMode::Semi || join_mode == JoinMode::Anti;
  Expected<Table, RepeatedColumn> table =
      joined_table(join_name, column_names(), right.column_names(), left_columns_only, right_suffix,
                   JoinColumnsCaller{operation, operation == "join"});
  if (!table) return Unexpected(std::move(table).error());
  Table joined = std::move(table).value();

  // Both sides are finished, then each right node is held against the left
  // node of its name: a right node that is the left one is left out, and
  // one that differs is kept apart under a new name.
  ORVIK_TRY(finish_current());
  if (Expected<void, NameClash> finished = right.finish_current(); !finished) {
    unfinish_current();
    return Unexpected(std::move(finished).error());
  }
  const meeting::Outcome met = meeting::hold_against(
      right.nodes_, nullptr, nullptr,
      [&](const NodeName& name) -> std::optional<name_check::Entry> {
        const Node* left_node = node_named(name);
        if (left_node == nullptr) return std::nullopt;
        return name_check::Entry::of(*left_node);
      },
      [&](const Node& source, const ColumnName* column) {
        return built_->query_reads_otherwise(nodes_, source, column);
      },
      [&](const Node& source) { return built_->source_alike(nodes_, source); }, &nodes_);
  if (met.breach) {
    // The right side, used up, stays as the meeting left it.
    unfinish_current();
    return Unexpected(*met.breach);
  }
  const NodeName right_name_now = met.now(right_name);

  // The left side's record stays valid for the new builder: its finished
  // nodes are the front of the new node list. A long right side, finished
  // and held against them, is taken in as it stands by the next finish
  // where it joins them so (`BuiltPrefix::incoming_after`): a chain growing
  // on the right side would otherwise be gone over at every step.
  const std::size_t left_count = nodes_.size();
  std::optional<BuiltPrefix::Incoming> incoming;
  if (meeting::asks_the_incoming_side(left_count, right.nodes_.size())) {
    incoming = right.as_incoming(met, left_count);
  }
  NodeList nodes = std::move(nodes_);
  SharedBuiltPrefix built = std::move(built_);
  nodes.append(std::move(right.nodes_), met.same);
  right.forget_built();
  if (incoming) {
    built.to_change().incoming_after(left_count, nodes.size(), std::move(*incoming));
  }
  nodes.push_back(Node{join_name,
                       Join{left_name, right_name_now, join_mode, std::move(join_on),
                            std::move(right_suffix), std::nullopt, std::nullopt},
                       std::nullopt});

  std::string table_name(join_name.view());
  table_name += "_table";
  *this = TableBuilder(std::move(nodes), std::move(joined), BranchId(gen_rand_id(table_name)));
  built_ = std::move(built);
  return {};
}

std::optional<BuiltPrefix::Incoming> TableBuilder::as_incoming(const meeting::Outcome& met,
                                                               std::size_t after) const {
  const BuiltPrefix& built = built_.get();
  if (built.front() != 0 || built.size() > nodes_.size()) return std::nullopt;
  BuiltPrefix::Incoming incoming;
  incoming.referred.assign(built.unresolved().begin(), built.unresolved().end());
  auto refer = visitor_fn([&](const ValueNodeRef& ref) { incoming.referred.push_back(ref.node); });
  for (std::size_t i = built.size(); i < nodes_.size(); ++i) visit_node_refs(nodes_[i].spec, refer);
  // Where a node stands once those left out before it are gone.
  const auto joined_at = [&](std::size_t position) -> std::optional<std::size_t> {
    auto left_out = std::lower_bound(met.same.begin(), met.same.end(), position);
    if (left_out != met.same.end() && *left_out == position) return std::nullopt;
    return after + position - static_cast<std::size_t>(left_out - met.same.begin());
  };
  const auto changed = [&](std::size_t position) {
    if (position >= nodes_.size() || !is_source_column(nodes_[position])) return;
    if (std::optional<std::size_t> at = joined_at(position)) incoming.changed.push_back(*at);
  };
  for (const auto& renamed : met.renamed_at) changed(renamed.first);
  for (const meeting::Outcome::ColumnNamedAnew& source : met.columns_named_anew) {
    changed(source.position);
  }
  return incoming;
}

Expected<void, JoinRefused> TableBuilder::with_columns_from_in_place(
    TableBuilder&& other, std::vector<ColumnExpression> columns, JoinMode join_mode,
    std::vector<JoinKey> join_on) {
  // The table afterwards keeps our columns and the new ones, once each: a
  // name given to two new columns is refused, and so is a joined table
  // that would already hold two columns of one name (a right column read
  // by right_col() could be either). Both before anything changes: the
  // join refuses the second itself.
  RepeatFinder new_columns(columns.size());
  for (const auto& column : columns) {
    if (new_columns.repeats(column.first)) {
      return Unexpected(repeated_column("with_columns_from", column.first,
                                        "two of the new columns are named so",
                                        "Give each new column a name of its own"));
    }
  }
  const std::vector<ColumnName> own_columns = column_names();
  RepeatFinder own(own_columns.size());
  for (const ColumnName& column : own_columns) own.repeats(column);
  const bool left_only = join_mode == JoinMode::Semi || join_mode == JoinMode::Anti;

  // Every pair reads the joined table: one that read what an earlier pair
  // writes would read that pair's value were the pairs applied in order,
  // the joined table's were they applied at once. The earlier pair writes
  // under a name of its own then (`read_later`), which the closing
  // selection names back, so the operation means the same either way. A
  // column that the joined table lacks is read in neither way.
  std::string suffix(kDefaultJoinSuffix);
  // A right column named like one of ours sits in the joined table under
  // its suffixed name.
  const auto suffixed = [&](const ColumnName& column) {
    std::string name(column.view());
    name += suffix;
    return ColumnName(std::move(name));
  };
  std::vector<bool> read_later;
  bool any_read_later = false;
  const auto find_reads = [&]() -> Expected<void, EarlierPairRead> {
    read_later.clear();
    any_read_later = false;
    for (std::size_t j = 1; j < columns.size(); ++j) {
      std::optional<EarlierPairRead> refused;
      auto reads = visitor_fn([&](const ValueNodeRef& ref) {
        const bool right = ref.node.view() == kRightSentinel;
        if (refused || (!right && ref.node.view() != kLeftSentinel && !reads_own_column(ref))) {
          return;
        }
        // Made only for a right column named like one of ours.
        ColumnName right_read;
        const ColumnName* read = &ref.column;
        if (right && own.contains(ref.column)) {
          right_read = suffixed(ref.column);
          read = &right_read;
        }
        if (!new_columns.contains(*read)) return;
        std::size_t writer = 0;
        while (writer < j && !same_name(columns[writer].first, *read)) ++writer;
        if (writer == j) return;
        if (!joined_has(read->view(), own_columns, own, other.column_names(), left_only, suffix)) {
          refused = earlier_pair_read(columns[j].first, columns[writer].first);
          return;
        }
        if (read_later.empty()) read_later.resize(columns.size(), false);
        read_later[writer] = true;
        any_read_later = true;
      });
      visit_value_node_refs(columns[j].second, reads);
      if (refused) return Unexpected(std::move(*refused));
    }
    return {};
  };

  ORVIK_TRY(find_reads());
  Expected<void, JoinRefused> joined_in =
      join_as(std::move(other), join_mode, std::move(join_on), suffix, "with_columns_from");
  if (!joined_in && !left_only && std::holds_alternative<RepeatedColumn>(joined_in.error())) {
    // None of the right columns stays, only what the pairs make of them:
    // where "_right" names two columns of the joined table alike (a right
    // `id_right` beside the right `id` that our `id` renames), a suffix of
    // the join's own parts them. The refused join left both sides as they
    // were.
    suffix = gen_rand_id(kDefaultJoinSuffix);
    ORVIK_TRY(find_reads());
    joined_in =
        join_as(std::move(other), join_mode, std::move(join_on), suffix, "with_columns_from");
  }
  if (!joined_in) return joined_in;
  const NodeName joined = node_name_;

  auto resolve = visitor_fn([&](ValueNodeRef& ref) {
    if (ref.node.view() == kLeftSentinel) {
      ref.node = joined;
    } else if (ref.node.view() == kRightSentinel) {
      ref.node = joined;
      if (own.contains(ref.column)) ref.column = suffixed(ref.column);
    }
  });
  for (auto& column : columns) visit_value_node_refs_mut(column.second, resolve);

  std::vector<ColumnName> kept;
  kept.reserve(own_columns.size() + columns.size());
  for (const ColumnName& column : own_columns) {
    if (!new_columns.contains(column)) kept.push_back(column);
  }
  if (!any_read_later) {
    for (const auto& column : columns) kept.push_back(column.first);
    with_columns_in_place(std::move(columns));
    select_in_place(kept);
    return {};
  }

  // The names drawn are no column of the joined table, nor a new one.
  std::unordered_set<ColumnName> taken(column_names().begin(), column_names().end());
  for (const auto& column : columns) taken.insert(column.first);
  std::vector<std::pair<Expression, ColumnName>> selected;
  selected.reserve(kept.size() + columns.size());
  for (ColumnName& column : kept)
    selected.emplace_back(expr::col(column.view()), std::move(column));
  for (std::size_t j = 0; j < columns.size(); ++j) {
    ColumnName& name = columns[j].first;
    ColumnName given = name;
    if (read_later[j]) {
      name = gen_fresh_id<ColumnName>(
          name.view(), [&](const ColumnName& drawn) { return taken.contains(drawn); });
      taken.insert(name);
    }
    selected.emplace_back(expr::col(name.view()), std::move(given));
  }
  with_columns_in_place(std::move(columns));
  select_as_in_place(std::move(selected));
  return {};
}

}  // namespace orvik::dsl
