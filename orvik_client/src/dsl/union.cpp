#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "meeting.hpp"
#include "name_check.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_builder.hpp"

namespace orvik::dsl {

Expected<TableBuilder, NameClash> TableBuilder::union_of(std::vector<TableBuilder>&& builders) {
  if (builders.size() == 1) return std::move(builders.front());
  // Every input's nodes and table will stand in one list, unbuilt: where two
  // inputs give one name to different nodes, the later one is kept apart
  // now, and what an earlier input holds already is left out.
  std::vector<std::vector<std::size_t>> same = hold_in_order(builders, nullptr);
  return gather_union(std::move(builders), same);
}

std::vector<std::vector<std::size_t>> TableBuilder::hold_in_order(
    std::vector<TableBuilder>& builders, const std::function<const Node*(const NodeName&)>& graph) {
  std::vector<std::vector<std::size_t>> same(builders.size());
  std::unordered_map<NodeName, name_check::Entry> seen;
  const auto lookup = [&](const NodeName& name) -> std::optional<name_check::Entry> {
    if (auto it = seen.find(name); it != seen.end()) return it->second;
    if (graph) {
      if (const Node* node = graph(name)) return name_check::Entry::of(*node);
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < builders.size(); ++i) {
    TableBuilder& builder = builders[i];
    if (i > 0 || graph) {
      meeting::Outcome met =
          meeting::hold_against(builder.nodes_, &builder.table_, &builder.node_name_, lookup);
      if (!met.renamed.empty()) {
        builder.forget_built();
        if (auto it = met.renamed.find(builder.node_name_); it != met.renamed.end()) {
          builder.rename_where_met(it->second);
        }
      }
      same[i] = std::move(met.same);
    }
    if (i + 1 == builders.size()) break;
    // What the later builders are held against: this one's nodes and table,
    // but those left out (the graph has them).
    const bool table_kept =
        meeting::for_each_kept(builder.nodes_.size(), same[i], [&](std::size_t j) {
          seen.try_emplace(builder.nodes_[j].name, name_check::Entry::of(builder.nodes_[j]));
        });
    if (table_kept) {
      seen.try_emplace(builder.node_name_,
                       name_check::Entry::of_table(builder.node_name_, builder.table_));
    }
  }
  return same;
}

TableBuilder TableBuilder::gather_union(std::vector<TableBuilder>&& builders,
                                        const std::vector<std::vector<std::size_t>>& same) {
  if (builders.size() == 1) {
    // A single builder stays itself, its current table too.
    TableBuilder& only = builders.front();
    if (!same.empty() && !same.front().empty() && same.front().front() < only.nodes_.size()) {
      std::vector<Node>& nodes = only.nodes();
      std::size_t kept = 0;
      meeting::for_each_kept(nodes.size(), same.front(), [&](std::size_t j) {
        if (kept != j) nodes[kept] = std::move(nodes[j]);
        ++kept;
      });
      nodes.resize(kept);
    }
    return std::move(only);
  }

  // The first builder's nodes lead the new list, so what is built of them
  // stays built.
  BuiltPrefix built;
  if (!builders.empty()) {
    // A node left out of the first builder's finished front would leave the
    // record describing another list.
    const bool front_kept = same.empty() || same.front().empty() ||
                            same.front().front() >= builders.front().built_.size();
    if (front_kept) built = std::move(builders.front().built_);
  }
  std::vector<Node> nodes;
  std::vector<NodeName> inputs;
  inputs.reserve(builders.size());
  // Each (input, column) once: only a name that two inputs share (a builder
  // and its copy) makes repeats here. A column that several inputs offer is
  // read once per input.
  std::vector<ValueNodeRef> read;
  std::unordered_set<ValueNodeRef> seen;
  for (std::size_t i = 0; i < builders.size(); ++i) {
    TableBuilder& builder = builders[i];
    const NodeName input = builder.node_name();
    inputs.push_back(input);
    for (const ColumnName& column : builder.column_names()) {
      ValueNodeRef ref(input, column);
      if (seen.insert(ref).second) read.push_back(std::move(ref));
    }
    Parts parts = std::move(builder).into_parts();
    if (same.empty() || same[i].empty()) {
      nodes.insert(nodes.end(), std::make_move_iterator(parts.nodes.begin()),
                   std::make_move_iterator(parts.nodes.end()));
      nodes.push_back(Node{input, NodeSpec(std::move(parts.table)), std::nullopt});
      continue;
    }
    if (meeting::for_each_kept(parts.nodes.size(), same[i], [&](std::size_t j) {
          nodes.push_back(std::move(parts.nodes[j]));
        })) {
      nodes.push_back(Node{input, NodeSpec(std::move(parts.table)), std::nullopt});
    }
  }

  const NodeName union_name(gen_rand_id("union_"));
  nodes.push_back(Node{union_name, Union{std::move(inputs), std::nullopt}, std::nullopt});

  Table table;
  table.value_nodes.reserve(read.size());
  for (ValueNodeRef& ref : read) table.value_nodes.emplace_back(union_name, std::move(ref.column));
  TableBuilder result(std::move(nodes), std::move(table), BranchId(gen_rand_id("table_")));
  result.built_ = std::move(built);
  return result;
}

}  // namespace orvik::dsl
