#include "meeting.hpp"

#include <type_traits>
#include <variant>

#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl::meeting {
namespace {

// Hands `f` each name by which the node at `position` (the current table
// after the last node) refers to another node.
template <class F>
void for_each_reference(const std::vector<Node>& nodes, const Table* table, std::size_t position,
                        F&& f) {
  auto refs = visitor_fn([&](const ValueNodeRef& ref) { f(ref.node); });
  if (position == nodes.size()) {
    visit_value_node_refs(*table, refs);
    return;
  }
  const NodeSpec& spec = nodes[position].spec;
  visit_value_node_refs(spec, refs);
  visit_node_names(spec, [&](const NodeName& name) { f(name); });
}

// A source column under a new node name still reads its column: a name that
// fell back to the node's own is written out.
void rename_node(Node& node, NodeName name) {
  std::visit(
      [&](auto& spec) {
        if constexpr (SourceColumnKind<std::decay_t<decltype(spec)>>) {
          spec.set_column_name(spec.column_name_or(node.name));
        }
      },
      node.spec);
  node.name = std::move(name);
}

}  // namespace

Outcome keep_apart(std::vector<Node>& nodes, Table* table, const NodeName* table_name,
                   std::unordered_set<NodeName> differ, std::vector<std::size_t> candidates) {
  const auto name_at = [&](std::size_t position) -> const NodeName& {
    return position == nodes.size() ? *table_name : nodes[position].name;
  };

  Outcome out;
  if (!candidates.empty()) {
    // Which candidates refer to each name: a candidate reading a renamed
    // node is renamed in its turn.
    std::unordered_map<NodeName, std::vector<std::size_t>> readers;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      for_each_reference(nodes, table, candidates[k], [&](const NodeName& name) {
        std::vector<std::size_t>& list = readers[name];
        if (list.empty() || list.back() != k) list.push_back(k);
      });
    }
    std::vector<NodeName> pending(differ.begin(), differ.end());
    while (!pending.empty()) {
      NodeName name = std::move(pending.back());
      pending.pop_back();
      auto it = readers.find(name);
      if (it == readers.end()) continue;
      for (std::size_t k : it->second) {
        const NodeName& own = name_at(candidates[k]);
        if (differ.insert(own).second) pending.push_back(own);
      }
    }
    out.same.reserve(candidates.size());
    for (std::size_t position : candidates) {
      if (!differ.contains(name_at(position))) out.same.push_back(position);
    }
  }

  out.renamed.reserve(differ.size());
  for (const NodeName& name : differ) {
    out.renamed.emplace(name, NodeName(gen_rand_id(name.view())));
  }
  const auto repoint = [&](NodeName& name) {
    auto it = out.renamed.find(name);
    if (it != out.renamed.end()) name = it->second;
  };
  auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint(ref.node); });
  for (Node& node : nodes) {
    visit_value_node_refs_mut(node.spec, refs);
    visit_node_names(node.spec, repoint);
    auto it = out.renamed.find(node.name);
    if (it != out.renamed.end()) rename_node(node, it->second);
  }
  if (table != nullptr) visit_value_node_refs_mut(*table, refs);
  return out;
}

}  // namespace orvik::dsl::meeting
