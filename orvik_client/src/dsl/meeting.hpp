#pragma once

// Where builders meet (a join, a union, a fork's or partition's branches and
// its input), the nodes of the incoming side are held against the nodes of
// their names already in the graph. A node equal to the one of its name is
// that node, reached twice; one that differs is another node that happens to
// bear the name (two views that both have an `id`), and is kept apart under
// a new name, every reference to it within the incoming side re-pointed. A
// generated name that the graph or the incoming side bears already is drawn
// again.
//
// A source column keeps reading its column under its own column name, but
// for two things, both of SQL and GraphQL sources, whose column names are
// the query's own names for what they pick out of their data view: a source
// picking what the graph reads under another column name (last year's
// figures, named anew by an earlier meeting on one side only) reads it
// under the graph's name, so that build makes the two one node; and a
// source whose column of its data view the graph reads otherwise (this
// year's and last year's projection of one view) names its column anew, as
// an engine reading several columns of one view in one query names each
// once. Its readers go on seeing the column under the name they read: a
// table whose first operation is a selection (a constructor's table)
// selects the new column under the old name; any other reader reads it
// through an adapter table that does so. A new column name follows from
// what the source reads, so equal sources name it alike.
//
// Nodes are compared only where names meet; renaming walks the incoming side
// only when some node differs, so the common meeting costs a lookup per node.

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
  // The new name of each incoming name that stood for a node differing from
  // the graph's node of that name; empty on the common path.
  std::unordered_map<NodeName, NodeName> renamed;
  // In ascending order, the positions of the incoming nodes that are the
  // graph's node of their name (the current table, if it is, as the
  // position after the last node). The caller leaves them out: the graph
  // holds them already.
  std::vector<std::size_t> same;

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
  // Whether a node of the graph bears `name`.
  virtual bool bears(const NodeName& name) const = 0;
  // Whether the graph holds an SQL or GraphQL source of `column` (null: the
  // column of `source`) of the data view of the SQL or GraphQL source
  // `source` that reads it otherwise than `source` would under that name.
  virtual bool reads_otherwise(const Node& source, const ColumnName* column) const = 0;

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
  bool bears(const NodeName& name) const override { return named_(name).has_value(); }
  bool reads_otherwise(const Node& source, const ColumnName* column) const override {
    return reads_otherwise_(source, column);
  }

 private:
  Named& named_;
  ReadsOtherwise& reads_otherwise_;
};

// The column each source of an incoming side named there reads under from
// now on: the graph's column of what it picks, or (nullopt) one named from
// what it reads.
using OwnColumns = std::unordered_map<NodeName, std::optional<ColumnName>>;

// Gives each name of `differ` a new name in the incoming side: the nodes
// bearing it and every reference to it (column references and node names)
// within `nodes` and `table`; `table_name` is not changed (the caller renames
// its builder). Nodes of `candidates` (positions as in Outcome::same, found
// equal to the graph's node of their name) that refer to a renamed name read
// something else than the graph's node does, so they are renamed as well,
// and so on; the others are the outcome's `same`. The sources named in
// `own_columns` (of `differ`) read under the column it gives them, adapter
// tables appended to `nodes` where their readers need them. New names are
// drawn again while the incoming side or `graph` bears them.
Outcome keep_apart(NodeList& nodes, Table* table, const NodeName* table_name,
                   std::unordered_set<NodeName> differ, std::vector<std::size_t> candidates,
                   OwnColumns own_columns = {}, const Graph* graph = nullptr);

// Holds `nodes` and, when given, the current `table` under `table_name`
// against the graph: `named(name)` is the graph's entry of that name, if any
// (std::optional<name_check::Entry>), `reads_otherwise(source, column)` as
// in Graph, and `reading_alike(source)` the graph's first SQL or GraphQL
// source that picks what the query source `source` picks (under any column
// name), or null.
template <class Named, class ReadsOtherwise, class ReadingAlike>
Outcome hold_against(NodeList& nodes, Table* table, const NodeName* table_name, Named&& named,
                     ReadsOtherwise&& reads_otherwise, ReadingAlike&& reading_alike) {
  std::unordered_set<NodeName> differ;
  OwnColumns own_columns;
  std::vector<std::size_t> same;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    const name_check::Entry incoming = name_check::Entry::of(node);
    std::optional<name_check::Entry> met = named(node.name);
    if (met && name_check::same(*met, incoming)) {
      same.push_back(i);
      continue;
    }
    if (met) differ.insert(node.name);
    if (!is_query_source(node)) continue;
    if (const Node* alike = reading_alike(node)) {
      // Read under the graph's column, it is the graph's source once built.
      if (source_column_text(*alike).view() != source_column_text(node).view()) {
        differ.insert(node.name);
        own_columns.emplace(node.name, source_column_key(*alike)->column);
      }
    } else if (reads_otherwise(node, nullptr)) {
      differ.insert(node.name);
      own_columns.emplace(node.name, std::nullopt);
    }
  }
  if (table != nullptr) {
    const name_check::Entry incoming = name_check::Entry::of_table(*table_name, *table);
    if (std::optional<name_check::Entry> met = named(*table_name)) {
      if (name_check::same(*met, incoming)) {
        same.push_back(nodes.size());
      } else {
        differ.insert(*table_name);
      }
    }
  }
  if (differ.empty()) return Outcome{{}, std::move(same)};
  const GraphOf<std::remove_reference_t<Named>, std::remove_reference_t<ReadsOtherwise>> graph(
      named, reads_otherwise);
  return keep_apart(nodes, table, table_name, std::move(differ), std::move(same),
                    std::move(own_columns), &graph);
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
      if (const Node* node = graph->finished_node(name)) return name_check::Entry::of(*node);
    }
    return std::nullopt;
  }
  bool bears(const NodeName& name) const { return entry(name).has_value(); }
};

}  // namespace orvik::dsl
