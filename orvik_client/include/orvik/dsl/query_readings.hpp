#pragma once

// The SQL and GraphQL sources (`is_query_source`) of a node list by what
// they read, for the two questions a meeting asks of a graph about an
// incoming source: whether the graph reads a column of the source's data
// view otherwise (then the source names its column anew), and under which
// column the graph reads what the source reads, if it does (then the source
// reads it under that column, whatever name either side gave it). Both cost
// O(1) expected, however many sources the list holds.

#include <cstddef>
#include <string_view>

#include "orvik/dsl/source_table.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/support/hash.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// `Handle` is how the caller finds an added node again: the lookups take
// `node_of(handle)`, which gives it.
template <class Handle>
class QueryReadings {
 public:
  bool empty() const noexcept { return columns_.empty(); }
  void clear() noexcept {
    columns_.clear();
    picks_.clear();
  }

  // Adds `node` (found through `handle`) when it is a query source. Nodes
  // are added in list order.
  template <class NodeOf>
  void add(const Node& node, const Handle& handle, const NodeOf& node_of) {
    if (!is_query_source(node)) return;
    const std::size_t column_hash = source_column_hash(source_column_text(node), node);
    // Each column of a view keeps its first reading, and the first one that
    // differs from it: two readings are enough to tell whether any differs
    // from a given one, and a third one is never compared.
    std::size_t readings = 0;
    const bool other = columns_.find(column_hash, [&](const Handle& held) {
      const Node& added = node_of(held);
      if (!same_column(added, source_column_text(node), node)) return false;
      ++readings;
      return readings == 2 || picks_the_same(added, node);
    }) != nullptr;
    if (!other) columns_.insert(column_hash, handle);
    const std::size_t pick_hash = picks_hash(node);
    if (picking(pick_hash, node, node_of) == nullptr) picks_.insert(pick_hash, handle);
  }

  // Whether an added source of `column` (null: the column of `source`) of
  // the data view of the query source `source` reads it otherwise than
  // `source` would under that name. `taken(handle)` says whether an added
  // node counts (a list sharing an index sees its own nodes alone).
  template <class NodeOf, class Taken>
  bool reads_otherwise(const Node& source, const ColumnName* column, const NodeOf& node_of,
                       const Taken& taken) const {
    if (columns_.empty()) return false;
    const detail::SharedText& text =
        column != nullptr ? column->shared_text() : source_column_text(source);
    return columns_.find(source_column_hash(text, source), [&](const Handle& held) {
      if (!taken(held)) return false;
      const Node& added = node_of(held);
      return same_column(added, text, source) && !picks_the_same(added, source);
    }) != nullptr;
  }

  // The first added source that picks what the query source `source` picks
  // (`picks_the_same`), under any column name, or null.
  template <class NodeOf, class Taken>
  const Node* reading_alike(const Node& source, const NodeOf& node_of, const Taken& taken) const {
    if (picks_.empty()) return nullptr;
    const Node* found = nullptr;
    picks_.find(picks_hash(source), [&](const Handle& held) {
      const Node& added = node_of(held);
      if (!picks_the_same(added, source)) return false;
      // The first of its reading stands for it, counted or not.
      if (taken(held)) found = &added;
      return true;
    });
    return found;
  }

  // Removes `node`, added under `handle`, as the last node added of those
  // it shares a column or a reading with (the list forgets its nodes from
  // the back).
  void forget(const Node& node, const Handle& handle) {
    if (!is_query_source(node)) return;
    columns_.erase(source_column_hash(source_column_text(node), node), handle);
    picks_.erase(picks_hash(node), handle);
  }

 private:
  static std::size_t source_column_hash(const detail::SharedText& column, const Node& source) {
    return combine_hash(column.hash(), source_data_view(source).shared_text().hash());
  }
  static bool same_column(const Node& added, const detail::SharedText& column, const Node& source) {
    return source_column_text(added).view() == column.view() &&
           source_data_view(added) == source_data_view(source);
  }
  template <class NodeOf>
  const Node* picking(std::size_t hash, const Node& source, const NodeOf& node_of) const {
    const Handle* held = picks_.find(
        hash, [&](const Handle& handle) { return picks_the_same(node_of(handle), source); });
    return held == nullptr ? nullptr : &node_of(*held);
  }

  // By (column, data view): the first reading of each, and the first other
  // one.
  SourceTable<Handle> columns_;
  // By what they pick: the first of each.
  SourceTable<Handle> picks_;
};

}  // namespace orvik::dsl
