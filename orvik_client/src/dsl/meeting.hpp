#pragma once

// Where builders meet (a join, a union, a fork's or partition's branches and
// its input), the nodes of the incoming side are held against the nodes of
// their names already in the graph. A node equal to the one of its name is
// that node, reached twice; one that differs is another node that happens to
// bear the name (two views that both have an `id`), and is kept apart under
// a new name, every reference to it within the incoming side re-pointed. A
// source column keeps reading its column under its own column name.
//
// Nodes are compared only where names meet; renaming walks the incoming side
// only when some node differs, so the common meeting costs a lookup per node.

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "name_check.hpp"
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

// Gives each name of `differ` a new name in the incoming side: the nodes
// bearing it and every reference to it (column references and node names)
// within `nodes` and `table`; `table_name` is not changed (the caller renames
// its builder). Nodes of `candidates` (positions as in Outcome::same, found
// equal to the graph's node of their name) that refer to a renamed name read
// something else than the graph's node does, so they are renamed as well,
// and so on; the others are the outcome's `same`.
Outcome keep_apart(std::vector<Node>& nodes, Table* table, const NodeName* table_name,
                   std::unordered_set<NodeName> differ, std::vector<std::size_t> candidates);

// Holds `nodes` and, when given, the current `table` under `table_name`
// against the graph: `graph(name)` is the graph's entry of that name, if any
// (std::optional<name_check::Entry>).
template <class Graph>
Outcome hold_against(std::vector<Node>& nodes, Table* table, const NodeName* table_name,
                     Graph&& graph) {
  std::unordered_set<NodeName> differ;
  std::vector<std::size_t> same;
  const auto meet = [&](const name_check::Entry& incoming, std::size_t position) {
    std::optional<name_check::Entry> met = graph(*incoming.name);
    if (!met) return;
    if (name_check::same(*met, incoming)) {
      same.push_back(position);
    } else {
      differ.insert(*incoming.name);
    }
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) meet(name_check::Entry::of(nodes[i]), i);
  if (table != nullptr) meet(name_check::Entry::of_table(*table_name, *table), nodes.size());
  if (differ.empty()) return Outcome{{}, std::move(same)};
  return keep_apart(nodes, table, table_name, std::move(differ), std::move(same));
}

}  // namespace orvik::dsl::meeting
