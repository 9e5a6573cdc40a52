#pragma once

// Where builders meet (a join, a union, a fork's or partition's branches and
// its input), the nodes of the incoming side are held against the graph. A
// node is known by what it is, not by its name: an incoming node equal to a
// node of the graph, once its references are mapped to what the nodes they
// name became, is that node, reached twice, and is left out; one that
// differs from the graph's node of its name is another node that happens to
// bear the name (two views that both have an `id`), and is kept apart under
// a new name, every reference to it within the incoming side re-pointed.
//
// Sources are found by what they read: an incoming source reading what a
// source of the graph reads (with the same metadata) is that source, under
// whatever names either side gave it (an HTTP source whose name meets
// another node is found by the name its reading gives it, as follows). A
// new name is drawn from a hash of the node as the graph will hold it (its
// references mapped), so the same node met again under the same name, at a
// later meeting, takes the same new name and is found there by it: a plan
// met again is not copied. A name that the graph (for another node) or the
// incoming side bears already is drawn again from the hash mixed.
//
// A source column keeps reading its column under its own column name, but
// for two things, both of SQL and GraphQL sources, whose column names are
// the query's own names for what they pick out of their data view: a source
// picking what the graph reads under another column name (last year's
// figures, named anew by an earlier meeting on one side only) is the
// graph's source, read under the graph's name; and a source whose column of
// its data view the graph reads otherwise (this year's and last year's
// projection of one view) names its column anew, as an engine reading
// several columns of one view in one query names each once. Its readers go
// on seeing the column under the name they read: a table whose first
// operation is a selection (a constructor's table) selects the new column
// under the old name; any other reader reads it through an adapter table
// that does so. A new column name follows from what the source reads, so
// equal sources name it alike.
//
// A table reads each column name from one node, whatever made two meet: a
// source whose new column the table would then read from two nodes (a
// column of another view named alike, sources of two views that the graph
// reads under one name, a source read through its adapter under the column
// another takes) is read through its adapter, under its former column,
// until none meets. The meeting checks each table it touched that kept the
// rule before: a breach is its own fault, an internal error naming the
// table (NameClash::internal), never a document.
//
// The renames of one meeting are one substitution: each reference is looked
// up once, in the names as they were before the meeting. Last year's
// `amount`, read as the graph's `amount_ly`, is never renamed again when
// last year's own `amount_ly` is named anew, nor is one of two names
// swapped between two builders of one view.
//
// What is re-pointed is what names a node: a table's operations read the
// table's own columns (`reads_own_column`), which a node named like one of
// them never changes.
//
// Nodes are compared only where names meet or readings are alike; renaming
// walks the incoming side only when some node differs or is found under
// another name, so the common meeting costs a lookup per node.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "name_check.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl::meeting {

// What holding an incoming side against the graph found.
struct Outcome {
  // What each incoming name that changed stands for now: a new name, or the
  // name of the graph's node that it is; empty on the common path.
  std::unordered_map<NodeName, NodeName> renamed;
  // In ascending order, the positions of the incoming nodes that are nodes
  // of the graph (the current table, if it is, as the position after the
  // last node). The caller leaves them out: the graph holds them already.
  std::vector<std::size_t> same;
  // The position and former name of each node `renamed` names (the first
  // of its name).
  std::vector<std::pair<std::size_t, NodeName>> renamed_at;
  // Each source of the incoming side that names its column anew (its
  // readers read it through an adapter table).
  struct ColumnNamedAnew {
    // Its position and former name.
    std::size_t position;
    NodeName name;
    // The column its readers read, and the one it names now.
    ColumnName before;
    ColumnName after;
  };
  std::vector<ColumnNamedAnew> columns_named_anew;
  // Set when a table the meeting touched would read one column name from
  // two nodes (NameClash::internal): the rule broken, the caller refuses.
  std::optional<NameClash> breach;

  // What `name` of the incoming side is called now.
  const NodeName& now(const NodeName& name) const {
    auto it = renamed.find(name);
    return it == renamed.end() ? name : it->second;
  }
};

// Calls `keep(j)` for each position j below `count` that `same` (ascending
// positions, as in Outcome::same) leaves in, in order; returns whether the
// position `count` (the current table) is left in too.
template <class Keep>
bool for_each_kept(std::size_t count, const std::vector<std::size_t>& same, Keep&& keep) {
  auto left_out = same.begin();
  for (std::size_t j = 0; j < count; ++j) {
    if (left_out != same.end() && *left_out == j) {
      ++left_out;
      continue;
    }
    keep(j);
  }
  return left_out == same.end();
}

// What the graph holds, as a meeting asks it.
class Graph {
 public:
  // The graph's node (or current table) named `name`, if any.
  virtual std::optional<name_check::Entry> entry(const NodeName& name) const = 0;
  // Whether the graph holds an SQL or GraphQL source of `column` (null: the
  // column of `source`) of the data view of the SQL or GraphQL source
  // `source` that reads it otherwise than `source` would under that name.
  virtual bool reads_otherwise(const Node& source, const ColumnName* column) const = 0;

  bool bears(const NodeName& name) const { return entry(name).has_value(); }

 protected:
  ~Graph() = default;
};

// The Graph whose entry of a name is `named(name)` (an
// std::optional<name_check::Entry>) and whose `reads_otherwise` is
// `reads_otherwise`.
template <class Named, class ReadsOtherwise>
class GraphOf final : public Graph {
 public:
  GraphOf(Named& named, ReadsOtherwise& reads_otherwise)
      : named_(named), reads_otherwise_(reads_otherwise) {}
  std::optional<name_check::Entry> entry(const NodeName& name) const override {
    return named_(name);
  }
  bool reads_otherwise(const Node& source, const ColumnName* column) const override {
    return reads_otherwise_(source, column);
  }

 private:
  Named& named_;
  ReadsOtherwise& reads_otherwise_;
};

// What the incoming nodes that an earlier meeting settled, and that were
// taken out of this incoming side (the graph holds them), are now: the
// references to them are re-pointed as to any node settled here.
struct SettledBefore {
  // The name each is called by now, by former name (those that changed).
  std::unordered_map<NodeName, NodeName> renamed;
  // Of the sources among them that name their column anew, by former name:
  // the column their readers read, and the one it names now.
  std::unordered_map<NodeName, std::pair<ColumnName, ColumnName>> columns;

  bool empty() const { return renamed.empty() && columns.empty(); }
};

// What holding the incoming side against the graph by name and by reading
// found, before anything is renamed.
struct Found {
  // The positions (as in Outcome::same, ascending) of the incoming nodes
  // equal to the graph's node of their name, as they stand.
  std::vector<std::size_t> same;
  // The incoming names that a different node of the graph bears, and the
  // sources that must name their column anew.
  std::unordered_set<NodeName> differ;
  // The incoming sources that are a source of the graph (reading what it
  // reads), by name: that source's name.
  std::unordered_map<NodeName, NodeName> there;
  // The column each source of `differ` or `there` named here reads under
  // from now on: the graph's column of what it picks, or (nullopt) one
  // named from what it reads.
  std::unordered_map<NodeName, std::optional<ColumnName>> own_columns;
  // What the incoming nodes taken out before the meeting are now. Null:
  // none.
  const SettledBefore* settled_before = nullptr;
  // Whether the incoming side bears each name once, so that its own index
  // finds a node by name.
  bool unique_names = false;

  bool settled() const {
    return differ.empty() && there.empty() &&
           (settled_before == nullptr || settled_before->empty());
  }
};

// Settles the incoming side (`nodes` and, when given, the current `table`
// named `table_name`) against `graph` (none: only the incoming side's own
// names are taken) by the rule above, in three steps:
//   1. find what is already there: each source of `found.there` is the
//      graph's source; then each other node, after the nodes it reads, is
//      the graph's node of its name when equal to it once its references
//      are mapped, stays as it is when nothing it reads changed and its name
//      meets no other node, and is otherwise named from its hash (the graph
//      holding an equal node under that name: that node);
//   2. rename what differs: the nodes kept apart take their new names, a
//      source its column (`found.own_columns`, adapter tables appended to
//      `nodes` where its readers need them);
//   3. re-point what names a node (column references, Join sides, Union
//      inputs, DerivedNode dependencies), never a table's own column.
// `table_name` is not changed (the caller renames its builder).
Outcome keep_apart(NodeList& nodes, Table* table, const NodeName* table_name, Found found,
                   const Graph* graph = nullptr);

// Whether a meeting asks the incoming side's indexes about each graph node,
// rather than the graph about each incoming node: where the graph is small
// and the incoming side long (a branch joining a branch of a fork over a
// long chain), going over the incoming side would cost what it holds.
inline bool asks_the_incoming_side(std::size_t graph, std::size_t incoming) {
  return 4 * graph + 16 < incoming;
}

// Holds `nodes` and, when given, the current `table` under `table_name`
// against the graph: `named(name)` is the graph's entry of that name, if any
// (std::optional<name_check::Entry>), `reads_otherwise(source, column)` as
// in Graph, and `source_alike(source)` a source of the graph that is what
// the source `source` reads: for an SQL or GraphQL source one picking what
// it picks under any column name (`picks_the_same`), one reading the same
// under its very column first; for others one reading the same
// (`reads_the_same`); or null. `graph_nodes`, when given, are all the
// nodes `named` knows (the graph holds no current table); the incoming side
// must then bear each name once (a finished list). `settled_before` as in
// Found.
template <class Named, class ReadsOtherwise, class SourceAlike>
Outcome hold_against(NodeList& nodes, Table* table, const NodeName* table_name, Named&& named,
                     ReadsOtherwise&& reads_otherwise, SourceAlike&& source_alike,
                     const NodeList* graph_nodes = nullptr,
                     const SettledBefore* settled_before = nullptr) {
  Found found;
  found.settled_before = settled_before;
  const auto hold = [&](std::size_t i) {
    const Node& node = nodes[i];
    const name_check::Entry incoming = name_check::Entry::of(node);
    std::optional<name_check::Entry> met = named(node.name);
    if (met && name_check::same(*met, incoming)) {
      found.same.push_back(i);
      return;
    }
    if (!is_source_column(node)) {
      if (met) found.differ.insert(node.name);
      return;
    }
    // An HTTP source whose name meets another node is kept apart under the
    // name its reading gives: met again, it is found by that name.
    const bool query = is_query_source(node);
    if (const Node* alike = query || !met ? source_alike(node) : nullptr) {
      const bool column_differs =
          source_column_text(*alike).view() != source_column_text(node).view();
      if (alike->metadata == node.metadata) {
        // Read under the graph's column, it is the graph's source.
        found.there.emplace(node.name, alike->name);
        if (column_differs) found.own_columns.emplace(node.name, source_column_key(*alike)->column);
        return;
      }
      if (query && column_differs) {
        found.differ.insert(node.name);
        found.own_columns.emplace(node.name, source_column_key(*alike)->column);
        return;
      }
    } else if (query && reads_otherwise(node, nullptr)) {
      found.differ.insert(node.name);
      found.own_columns.emplace(node.name, std::nullopt);
      return;
    }
    if (met) found.differ.insert(node.name);
  };
  if (graph_nodes != nullptr && asks_the_incoming_side(graph_nodes->size(), nodes.size())) {
    // Only an incoming node that bears the name of a graph node, or a source
    // reading what a graph source reads or a column of its view, can meet
    // the graph: those the incoming side's indexes find, in order.
    found.unique_names = true;
    std::vector<std::size_t> met;
    for (const Node& node : *graph_nodes) {
      const std::size_t position = nodes.position_named(node.name);
      if (position < nodes.size()) met.push_back(position);
      if (is_source_column(node)) nodes.sources_meeting(node, met);
    }
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    for (std::size_t i : met) hold(i);
  } else {
    for (std::size_t i = 0; i < nodes.size(); ++i) hold(i);
  }
  if (table != nullptr) {
    const name_check::Entry incoming = name_check::Entry::of_table(*table_name, *table);
    if (std::optional<name_check::Entry> met = named(*table_name)) {
      if (name_check::same(*met, incoming)) {
        found.same.push_back(nodes.size());
      } else {
        found.differ.insert(*table_name);
      }
    }
  }
  if (found.settled()) {
    Outcome outcome;
    outcome.same = std::move(found.same);
    return outcome;
  }
  const GraphOf<std::remove_reference_t<Named>, std::remove_reference_t<ReadsOtherwise>> graph(
      named, reads_otherwise);
  return keep_apart(nodes, table, table_name, std::move(found), &graph);
}

}  // namespace orvik::dsl::meeting

namespace orvik::dsl {

struct TableBuilder::Held {
  // Per builder, the positions of its nodes that are already there (the
  // current table as the position after its last node), in ascending order.
  std::vector<std::vector<std::size_t>> same;
  // The first builder, when all of it is kept: asked through its own
  // indexes, so that holding the others costs what they hold, however long
  // it is.
  const TableBuilder* first = nullptr;
  // The nodes and tables of the other builders but the last, by name (the
  // first of each name).
  std::unordered_map<NodeName, name_check::Entry> seen;
  // What the builders are held against besides one another: the finished
  // nodes of `graph` and the node `also` (either may be null).
  const TableBuilder* graph = nullptr;
  const Node* also = nullptr;
  // The first meeting that broke the rule (meeting::Outcome::breach): the
  // builders are held no further.
  std::optional<NameClash> breach;

  // The first node or table named `name` of the builders but the last, or
  // else the node of that name held against: what a later builder is held
  // against.
  std::optional<name_check::Entry> entry(const NodeName& name) const {
    if (first != nullptr) {
      if (const Node* node = first->node_named(name)) return name_check::Entry::of(*node);
      if (first->node_name_ == name) {
        return name_check::Entry::of_table(first->node_name_, first->table_);
      }
    }
    if (auto it = seen.find(name); it != seen.end()) return it->second;
    if (also != nullptr && also->name == name) return name_check::Entry::of(*also);
    if (graph != nullptr) {
      if (const Node* node = graph->node_named(name)) return name_check::Entry::of(*node);
    }
    return std::nullopt;
  }
  bool bears(const NodeName& name) const { return entry(name).has_value(); }
};

}  // namespace orvik::dsl
