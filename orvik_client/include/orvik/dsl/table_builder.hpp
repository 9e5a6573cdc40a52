#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/dsl/built_prefix.hpp"
#include "orvik/dsl/name_clash.hpp"
#include "orvik/dsl/node_list.hpp"
#include "orvik/dsl/repeated_column.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/graph/group_by.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik::dsl {

namespace meeting {
struct Outcome;
}  // namespace meeting

struct ForkBuilder;

// A pair of `with_columns_from` reads a column that an earlier pair of the
// call writes and that the joined table lacks. Every pair reads the joined
// table, so the reference would name nothing; the call is refused.
struct EarlierPairRead {
  ColumnName column;
  // Names the pair and the column, and says how to read what was meant.
  std::string message;
  friend bool operator==(const EarlierPairRead&, const EarlierPairRead&) = default;
};

// Why a join is refused: two different nodes of one name, two columns of
// one name in the joined table, or (`with_columns_from`) a pair reading an
// earlier pair's column that no table has.
using JoinRefused = std::variant<NameClash, RepeatedColumn, EarlierPairRead>;

// The value every table-building operation works on: the finished nodes,
// one current table still being shaped, and the current table's name (the
// Table node that `build` makes from it bears the same text).
//
// The current columns are kept up to date as operations are appended, so
// operations that read them cost O(columns), not O(operations). That is why
// the current table is reached only through `table()`, `append_operation`
// and `set_table`.
class TableBuilder {
 public:
  TableBuilder(NodeList nodes, Table table, BranchId name);

  // The builder that fills a place a builder was moved out of: no nodes, an
  // empty table, a name drawn from "default_uninit_table".
  static TableBuilder placeholder();

  // A copy whose node list takes no room in place where this builder's
  // grows (NodeList::copy_leaving_room): this one grows on in place.
  TableBuilder copy_leaving_room() const;

  // The finished nodes; copies of the builder share them (see NodeList).
  const NodeList& nodes() const noexcept { return nodes_; }
  // The finished nodes, to be changed freely (`NodeList::edit`, appending)
  // until the next operation on the builder: the current columns do not
  // depend on them, and the next `build` goes over all of them again.
  NodeList& nodes_to_change() noexcept {
    forget_built();
    return nodes_;
  }

  const Table& table() const noexcept { return table_; }
  // Replaces the current table (and recomputes its columns).
  void set_table(Table table);
  // Appends one operation to the current table.
  TableBuilder& append_operation(TableOperation operation);

  const BranchId& name() const noexcept { return name_; }
  // The same text as a node name: what references to the current table use.
  const NodeName& node_name() const noexcept { return node_name_; }
  // Names the current table `name`. Its operations that read it by its own
  // name (the columns `with_columns_from` adds) read it under the new one.
  void set_name(BranchId name);
  // Names the current table `name` as `set_name` does; a node of the builder
  // that bears the name already is given a new one, every reference to it
  // re-pointed, so the table takes the name as given (a breakdown's result).
  void take_name(BranchId name);
  // The first of the builder's nodes named `name`, or null. The nodes an
  // earlier build finished are found through its record, the others through
  // the node list's index, which its copies share: O(1), amortized over the
  // nodes.
  const Node* node_named(const NodeName& name) const;
  // gen_rand_id(prefix), drawn again while the current table or a node of
  // the builder bears it: a step's generated name never meets one already
  // there, so a long chain never fails at random.
  NodeName fresh_name(std::string_view prefix);

  // The names of the current output columns, in order.
  const std::vector<ColumnName>& column_names() const noexcept { return columns_.names(); }
  // The current output columns: (name, column) for each column, the
  // outputs of the current table under the builder's name.
  std::vector<ValueNodeRef> outputs() const { return columns_.under(node_name_); }

  // Finishes the builder into a node list: the current table appended as the
  // last Table node, every node whose name repeats an earlier, equal node
  // dropped, and each source-column node merged into the first one that
  // reads the same thing (`reads_the_same`; references to the merged ones
  // re-pointed to it). Sources that read one column of a data view
  // differently stay apart. Nodes that an earlier `build` of this builder's line
  // already finished (the left side of a join) are not gone over again.
  // Two different nodes of one name (the current table included), which
  // only a node list changed by hand can hold, are a NameClash; the builder
  // is then left as it was.
  Expected<std::vector<Node>, NameClash> build() &&;

  // ---- Column operations ----------------------------------------------
  // Each appends exactly one operation to the current table and returns the
  // builder for chaining. Names are compared as exact texts; a name that is
  // not a current column is ignored by renames and drops and passed on as it
  // is by selections: the engine judges the finished graph.

  // Select of (c, col(c)) for each given name, in order (repeats kept).
  TableBuilder& select_in_place(const std::vector<ColumnName>& columns);
  // Select of (alias, expression) for each pair, in order.
  TableBuilder& select_as_in_place(std::vector<std::pair<Expression, ColumnName>> selections);
  // Select over every current column: (new, col(old)) for a renamed one,
  // (c, col(c)) for the others. For a repeated old name the last pair wins;
  // renames never chain (a->b, b->c turns a into b and b into c).
  TableBuilder& rename_in_place(const std::vector<std::pair<ColumnName, ColumnName>>& renames);
  // Select of every current column other than `column`.
  TableBuilder& drop_in_place(const ColumnName& column);
  // Select of every current column that equals none of `columns`.
  TableBuilder& drop_many_in_place(const std::vector<ColumnName>& columns);
  // WithColumns of the pairs, in order (a literal becomes a Value
  // expression through Expression's own conversion).
  TableBuilder& with_columns_in_place(std::vector<ColumnExpression> columns);
  TableBuilder& filter_in_place(Condition condition);

  // ---- Column operations a program asks for -----------------------------
  // The operations above, each refused (RepeatedColumn, the builder as it
  // was) when the current table would afterwards hold two columns of one
  // name. The table is judged after the whole call, so renames that swap
  // two names are taken. (The steps the core makes itself use the
  // operations above: their names differ by construction.)

  // As `select_in_place`; a name listed twice is refused.
  Expected<void, RepeatedColumn> try_select(const std::vector<ColumnName>& columns);
  // As `select_as_in_place`; two selections of one alias are refused.
  Expected<void, RepeatedColumn> try_select_as(
      std::vector<std::pair<Expression, ColumnName>> selections);
  // As `rename_in_place`; a new name that a column keeping its name has, or
  // that two columns get, is refused.
  Expected<void, RepeatedColumn> try_rename(
      const std::vector<std::pair<ColumnName, ColumnName>>& renames);
  // Appends WithRowNumber; a name that a current column has is refused.
  Expected<void, RepeatedColumn> try_with_row_number(ColumnName column,
                                                     std::optional<std::uint32_t> offset);

  // ---- Joins ------------------------------------------------------------
  // Joins `right` into this builder: both sides are finished with `build`
  // and followed by a Join node named from "join_{left}_{right}"; the new
  // current table (named from the join's name + "_table") reads the left
  // columns, then the right ones, a right column clashing with a left one
  // renamed with `suffix` ("_right" when absent). Semi and Anti joins read
  // the left columns only. `right` is used up when the join succeeds.
  // A right node named like a left one is that node when equal and left
  // out; one that differs (or reads a right node renamed so) is kept apart
  // under a new name (see meeting.hpp), so each side reads its own sources.
  // A NameClash within either side refuses the join and leaves both builders
  // as they were. A meeting that would leave a table reading one column
  // name from two nodes refuses with NameClash::internal (an internal
  // failure), this builder as it was, `right` used up.
  //
  // The joined table must hold each column name once: a right column whose
  // suffixed name (or, with suffix "", its own name) is a column of the
  // joined table already is a RepeatedColumn, and the join is refused before
  // anything changes.
  Expected<void, JoinRefused> join_in_place(TableBuilder&& right, JoinMode join_mode,
                                            std::vector<JoinKey> join_on,
                                            std::optional<std::string> suffix);
  // New columns computed over a join with `other` (suffix "_right"): in the
  // expressions, a reference whose node part is "__LEFT__" names a column of
  // this builder and "__RIGHT__" one of `other`. Afterwards the table keeps
  // this builder's columns that were not redefined, then the new ones; none
  // of `other`'s. So where "_right" would give the joined table a name twice
  // (`other` holding `id` and `id_right` beside our `id`), the join takes a
  // suffix drawn from "_right" instead, and the right-hand references read
  // under it.
  // Every expression reads the joined table: one written by an earlier
  // pair and read by a later one is written under a drawn name, which the
  // closing Select names back, so the WithColumns means the same applied in
  // order or at once. A pair reading an earlier pair's column that the
  // joined table lacks is refused (EarlierPairRead): it would read nothing.
  // Refused, leaving both builders as they were, as `join_in_place` is;
  // also when `columns` names one column twice.
  Expected<void, JoinRefused> with_columns_from_in_place(TableBuilder&& other,
                                                         std::vector<ColumnExpression> columns,
                                                         JoinMode join_mode,
                                                         std::vector<JoinKey> join_on);

  // ---- Union and group-by ---------------------------------------------
  // Stacks the rows of `builders`. One builder comes back as it is;
  // otherwise their nodes and current tables are gathered unbuilt, a Union
  // node (from "union_") reads the tables in order, and the new current
  // table (from "table_") reads each distinct (input, column) once. A node
  // of one input named like a different node of an earlier input (tables
  // included) is kept apart under a new name, one equal to it left out:
  // never refused, but for NameClash::internal (see `join_in_place`).
  // (`union` itself is a keyword.)
  static Expected<TableBuilder, NameClash> union_of(std::vector<TableBuilder>&& builders);
  // Points every reference of `group_by` at the current table, which
  // becomes a finished Table node read by a GroupBy node (from "group_by");
  // the new current table (from "table_") reads the keys, then each
  // aggregation's column, from the GroupBy node. The spec is taken as it is
  // (see `repeated_output_column`).
  TableBuilder& group_by_in_place(GroupBy group_by);

  // ---- Forks and detach --------------------------------------------------
  // Opens a fork (named from "fork_") handing the current columns to its
  // branches; see fork_builder.hpp.
  ForkBuilder fork() &&;
  // What closing a fork or partition without finished branches gives.
  enum class NoBranches {
    // The input as it was, without a Fork node (the core's own forks).
    KeepInput,
    // An empty union, then the input and the Fork node (a union asked for
    // from Python).
    EmptyUnion,
  };
  // Closes the fork or partition `name` of `input` (`fork` its spec): the
  // union of `branches` (a single branch stays itself), then `input`
  // finished with `build`, then the Fork node. The parts are used up when
  // the closing succeeds. The branches are held against the finished input
  // and each against those before it, as `union_of` holds its inputs; a
  // NameClash within the input leaves the parts as they were (after
  // NameClash::internal, the branches as the meetings left them).
  static Expected<TableBuilder, NameClash> close_fork(std::vector<TableBuilder>& branches,
                                                      TableBuilder& input, Fork& fork,
                                                      const BranchId& name, NoBranches no_branches);
  // A builder without nodes whose table reads the current columns of this
  // one by its name, with no operations, named `name`. Everything else of
  // this builder is discarded.
  TableBuilder detach(BranchId name) &&;

  // Appends `reader` (a node reading the current table), then the current
  // table as a finished node; `table`, named `name`, becomes the current
  // table. What earlier builds finished stays finished.
  TableBuilder& close_table_into(Node reader, Table table, BranchId name);

  struct Parts {
    std::vector<Node> nodes;
    Table table;
    BranchId name;
  };
  // The three parts, for operations that take a builder apart.
  Parts into_parts() && {
    forget_built();
    forget_self_readers();
    return Parts{std::move(nodes_).into_vector(), std::move(table_), std::move(name_)};
  }

  friend bool operator==(const TableBuilder& a, const TableBuilder& b) {
    return a.nodes_ == b.nodes_ && a.table_ == b.table_ && a.name_ == b.name_;
  }

 private:
  // Appends the current table to the nodes as a Table node and finishes
  // them, keeping the record in `built_`. Refused, the builder stays as it
  // was.
  Expected<void, NameClash> finish_current();
  // `join_in_place`, its refusals naming `operation`: "join" lets the
  // caller choose the suffix, any other caller (with_columns_from) not.
  // A refused join leaves `join_on` as it was.
  Expected<void, JoinRefused> join_as(TableBuilder&& right, JoinMode join_mode,
                                      std::vector<JoinKey>&& join_on,
                                      std::optional<std::string> suffix,
                                      std::string_view operation);
  // `append_operation` of an operation that a check found to leave each
  // column name once.
  TableBuilder& append_checked(TableOperation operation);
  // What this builder, finished and then held against a join's left side
  // (`met`), brings besides its nodes, which go after the left side's
  // `after` nodes; nothing when its record does not describe its nodes.
  std::optional<BuiltPrefix::Incoming> as_incoming(const meeting::Outcome& met,
                                                   std::size_t after) const;
  // Undoes a successful `finish_current`: the current table comes back (the
  // finished nodes stay finished, which builds the same).
  void unfinish_current();
  // Forgets what an earlier build knew of the nodes: for a change of the
  // nodes other than appending. (The node list's own index forgets what an
  // edit may change.)
  void forget_built() noexcept { built_.clear(); }
  void forget_self_readers() noexcept {
    self_readers_.clear();
    self_readers_scanned_ = 0;
  }
  // Names the current table as a meeting renamed it: the meeting re-pointed
  // the table's references to itself already.
  void rename_where_met(const NodeName& name);
  // The node named `name` that the record holds an entry of, if any
  // (`node_named` finds the others).
  const Node* finished_node(const NodeName& name) const {
    const std::optional<std::size_t> position = built_->entered_position(name);
    return position ? &nodes_[*position] : nullptr;
  }
  // What holding builders in order found (see meeting.hpp).
  struct Held;
  // Holds each of `builders` against the builders before it and, first,
  // against the finished nodes of `graph` (if given) and `also` (a node the
  // graph will hold besides them, if given): a node that differs from the
  // one of its name is kept apart under a new name (a current table renamed
  // with its builder), see meeting.hpp.
  static Held hold_in_order(std::vector<TableBuilder>& builders, const TableBuilder* graph,
                            const Node* also = nullptr);
  // The unbuilt gathering of `union_of`, leaving out each builder's nodes
  // at the positions `held.same` gives. Its Union node's and table's names
  // are drawn again while `held` or the last builder bears them.
  static TableBuilder gather_union(std::vector<TableBuilder>&& builders, const Held& held);

  NodeList nodes_;
  Table table_;
  BranchId name_;
  NodeName node_name_;
  OutputColumns columns_;
  // What is known of the nodes that an earlier build finished; copies of
  // the builder share it until one finishes more.
  SharedBuiltPrefix built_;
  // The positions of the current table's operations that read the table by
  // its own name, among the first `self_readers_scanned_`. A rename looks
  // through the operations appended since once and re-points the ones
  // found, so a chain of renames costs what the operations hold, once.
  std::vector<std::size_t> self_readers_;
  std::size_t self_readers_scanned_ = 0;
};

// The first key of `group_by` whose column an earlier key names too (the
// grouped table would have two columns of that name), if any.
const ColumnName* repeated_key(const GroupBy& group_by);

// The column of the first aggregation of `group_by` named like a key's
// column or an earlier aggregation's (an aggregation's column is named like
// the column it aggregates), if any: the grouped table would have two
// columns of that name and keep one. Null when all differ.
const ColumnName* repeated_output_column(const GroupBy& group_by);

}  // namespace orvik::dsl
