#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "meeting.hpp"
#include "name_check.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/query_readings.hpp"
#include "orvik/dsl/source_table.hpp"
#include "orvik/dsl/table_builder.hpp"

namespace orvik::dsl {

Expected<TableBuilder, NameClash> TableBuilder::union_of(std::vector<TableBuilder>&& builders) {
  if (builders.size() == 1) return std::move(builders.front());
  // Every input's nodes and table will stand in one list, unbuilt: where two
  // inputs give one name to different nodes, the later one is kept apart
  // now, and what an earlier input holds already is left out.
  Held held = hold_in_order(builders, nullptr);
  if (held.breach) return Unexpected(std::move(*held.breach));
  return gather_union(std::move(builders), held);
}

TableBuilder::Held TableBuilder::hold_in_order(std::vector<TableBuilder>& builders,
                                               const TableBuilder* graph, const Node* also) {
  Held held;
  held.same.resize(builders.size());
  held.graph = graph;
  held.also = also;
  std::unordered_map<NodeName, name_check::Entry>& seen = held.seen;
  // The sources of the builders added to `seen`: the SQL and GraphQL ones,
  // and all by reading.
  QueryReadings<const Node*> queries;
  SourceTable<const Node*> readings;
  const auto node_itself = [](const Node* node) -> const Node& { return *node; };
  const auto named = [&](const NodeName& name) { return held.entry(name); };
  const auto reads_otherwise = [&](const Node& source, const ColumnName* column) {
    return (held.first != nullptr && held.first->nodes_.query_reads_otherwise(source, column)) ||
           queries.reads_otherwise(source, column, node_itself) ||
           (graph != nullptr &&
            graph->built_->query_reads_otherwise(graph->nodes_, source, column));
  };
  const auto source_alike = [&](const Node& source) -> const Node* {
    const Node* alike = held.first != nullptr ? held.first->nodes_.source_alike(source) : nullptr;
    if (alike == nullptr) {
      alike = source_reading_alike(
          source, [&] { return queries.reading_alike(source, node_itself); },
          [&]() -> const Node* {
            const Node* const* same = readings.find(reads_hash(source), [&](const Node* seen) {
              return reads_the_same(*seen, source);
            });
            return same != nullptr ? *same : nullptr;
          });
    }
    if (alike == nullptr && graph != nullptr)
      alike = graph->built_->source_alike(graph->nodes_, source);
    return alike;
  };

  // The very nodes (the same slots of a store) that earlier builders
  // brought and the meetings settled, and what those renamed are called
  // now: a later builder holding them again (branches joining branches of
  // a fork over one growing chain) is not gone over there, as the graph
  // holds them already.
  NodeList::Slots settled;
  meeting::SettledBefore settled_before;

  for (std::size_t i = 0; i < builders.size(); ++i) {
    TableBuilder& builder = builders[i];
    const std::vector<std::pair<std::size_t, std::size_t>> known = settled.in(builder.nodes_);
    if (!known.empty()) {
      builder.forget_built();
      for (auto range = known.rbegin(); range != known.rend(); ++range) {
        builder.nodes_.erase(range->first, range->second);
      }
    }
    // What this builder brings that later ones may hold again: not asked
    // of the last.
    const bool last = i + 1 == builders.size();
    NodeList::Slots brought;
    std::vector<std::pair<std::size_t, std::size_t>> shared;
    if (!last) {
      brought.add(builder.nodes_);
      if (!brought.empty()) shared = builder.nodes_.shared_positions();
    }
    if (i > 0 || graph != nullptr || also != nullptr) {
      meeting::Outcome met = meeting::hold_against(
          builder.nodes_, &builder.table_, &builder.node_name_, named, reads_otherwise,
          source_alike, nullptr, known.empty() ? nullptr : &settled_before);
      if (met.breach) {
        held.breach = std::move(met.breach);
        return held;
      }
      // What became of the nodes a later builder may hold again.
      const auto shared_at = [&](std::size_t position) {
        const auto range =
            std::upper_bound(shared.begin(), shared.end(), position,
                             [](std::size_t at, const auto& held) { return at < held.first; });
        return range != shared.begin() && position < std::prev(range)->second;
      };
      if (!met.renamed.empty()) {
        builder.forget_built();
        if (auto it = met.renamed.find(builder.node_name_); it != met.renamed.end()) {
          builder.rename_where_met(it->second);
        }
        for (const auto& [position, name] : met.renamed_at) {
          if (shared_at(position)) settled_before.renamed.try_emplace(name, met.renamed.at(name));
        }
      }
      for (const meeting::Outcome::ColumnNamedAnew& source : met.columns_named_anew) {
        if (shared_at(source.position)) {
          settled_before.columns.try_emplace(source.name, source.before, source.after);
        }
      }
      held.same[i] = std::move(met.same);
    }
    if (!brought.empty()) settled.add(std::move(brought));
    if (i + 1 == builders.size()) break;
    if (i == 0 && held.same[0].empty()) {
      held.first = &builder;
      continue;
    }
    // What the later builders are held against: this one's nodes and table,
    // but those left out (the graph has them).
    const bool table_kept =
        meeting::for_each_kept(builder.nodes_.size(), held.same[i], [&](std::size_t j) {
          const Node& node = builder.nodes_[j];
          seen.try_emplace(node.name, name_check::Entry::of(node));
          if (!is_source_column(node)) return;
          queries.add(node, &node, node_itself);
          const std::size_t hash = reads_hash(node);
          if (readings.find(hash, [&](const Node* seen_source) {
                return reads_the_same(*seen_source, node);
              }) == nullptr) {
            readings.insert(hash, &node);
          }
        });
    if (table_kept) {
      seen.try_emplace(builder.node_name_,
                       name_check::Entry::of_table(builder.node_name_, builder.table_));
    }
  }
  return held;
}

TableBuilder TableBuilder::gather_union(std::vector<TableBuilder>&& builders, const Held& held) {
  const std::vector<std::vector<std::size_t>>& same = held.same;
  if (builders.size() == 1) {
    // A single builder stays itself, its current table too.
    TableBuilder& only = builders.front();
    if (!same.empty() && !same.front().empty() && same.front().front() < only.nodes_.size()) {
      NodeList kept;
      kept.append(std::move(only.nodes_), same.front());
      only.nodes_ = std::move(kept);
      only.forget_built();
    }
    return std::move(only);
  }

  // The union's names are drawn while the last builder still holds its
  // nodes; `held` knows those of the others.
  const auto bears = [&](const NodeName& name) {
    if (held.bears(name)) return true;
    if (builders.empty()) return false;
    const TableBuilder& last = builders.back();
    return last.node_name_ == name || last.node_named(name) != nullptr;
  };
  const NodeName union_name = gen_fresh_id<NodeName>("union_", bears);
  BranchId table_name = gen_fresh_id<BranchId>(
      "table_", [&](const BranchId& name) { return bears(NodeName(name.view())); });

  // The first builder's nodes lead the new list (its store taken over, so
  // the others are appended after them in place), so what is built of them
  // stays built.
  SharedBuiltPrefix built;
  if (!builders.empty()) {
    // A node left out of the first builder's finished front would leave the
    // record describing another list.
    const BuiltPrefix& first = builders.front().built_.get();
    const bool front_kept = same.empty() || same.front().empty() ||
                            same.front().front() >= first.front() + first.size();
    if (front_kept) built = std::move(builders.front().built_);
  }
  NodeList nodes;
  std::vector<NodeName> inputs;
  inputs.reserve(builders.size());
  // Each (input, column) once: only a name that two inputs share (a builder
  // and its copy) makes repeats here. A column that several inputs offer is
  // read once per input.
  std::vector<ValueNodeRef> read;
  std::unordered_set<ValueNodeRef> seen;
  const std::vector<std::size_t> none;
  for (std::size_t i = 0; i < builders.size(); ++i) {
    TableBuilder& builder = builders[i];
    const NodeName input = builder.node_name();
    inputs.push_back(input);
    for (const ColumnName& column : builder.column_names()) {
      ValueNodeRef ref(input, column);
      if (seen.insert(ref).second) read.push_back(std::move(ref));
    }
    const std::vector<std::size_t>& left_out = same.empty() ? none : same[i];
    const bool table_kept = left_out.empty() || left_out.back() != builder.nodes_.size();
    builder.forget_built();
    builder.forget_self_readers();
    nodes.append(std::move(builder.nodes_), left_out);
    if (table_kept) nodes.push_back(Node{input, NodeSpec(std::move(builder.table_)), std::nullopt});
  }

  nodes.push_back(Node{union_name, Union{std::move(inputs), std::nullopt}, std::nullopt});

  Table table;
  table.value_nodes.reserve(read.size());
  for (ValueNodeRef& ref : read) table.value_nodes.emplace_back(union_name, std::move(ref.column));
  TableBuilder result(std::move(nodes), std::move(table), std::move(table_name));
  result.built_ = std::move(built);
  return result;
}

}  // namespace orvik::dsl
