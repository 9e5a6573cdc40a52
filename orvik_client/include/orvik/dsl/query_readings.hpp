#pragma once

// The SQL and GraphQL sources (`is_query_source`) of a node list by what
// they read, for the two questions a meeting asks of a graph about an
// incoming source: whether the graph reads a column of the source's data
// view otherwise (then the source names its column anew), and under which
// column the graph reads what the source reads, if it does (then the source
// reads it under that column, whatever name either side gave it). Both cost
// O(1) expected, however many sources the list holds.
//
// This index serves a whole list (a build's record, a union's inputs); a
// node store, whose lists each see a run of its nodes, asks its own
// (query_slots.hpp) with the same hashes.

#include <cstddef>
#include <string_view>

#include "orvik/dsl/source_table.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/support/hash.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// The hash of `column` of the data view of the source `source`.
inline std::size_t query_column_hash(const detail::SharedText& column, const Node& source) {
  return combine_hash(column.hash(), source_data_view(source).shared_text().hash());
}
// Whether the source `held` reads `column` of the data view of `source`.
inline bool reads_column(const Node& held, const detail::SharedText& column, const Node& source) {
  return source_column_text(held).view() == column.view() &&
         source_data_view(held) == source_data_view(source);
}

// A source that is what the source `source` reads, of those an index holds:
// for an SQL or GraphQL source the one `reading_alike()` finds (picking what
// it picks, `QueryReadings::reading_alike`), unless `reading_same()` finds
// one reading the same under its very column (`reads_the_same`); for others
// the one `reading_same()` finds; or null. Each returns a node or null.
template <class ReadingAlike, class ReadingSame>
const Node* source_reading_alike(const Node& source, ReadingAlike&& reading_alike,
                                 ReadingSame&& reading_same) {
  if (!is_query_source(source)) return reading_same();
  const Node* alike = reading_alike();
  if (alike == nullptr || source_column_text(*alike).view() == source_column_text(source).view()) {
    return alike;
  }
  // Another column's reading: one reading the same, if any.
  const Node* same = reading_same();
  return same != nullptr ? same : alike;
}

// `Handle` is how the caller finds an added node again: the lookups take
// `node_of(handle)`, which gives it.
template <class Handle>
class QueryReadings {
 public:
  void clear() noexcept {
    columns_.clear();
    picks_.clear();
  }

  // Adds `node` (found through `handle`) when it is a query source. Nodes
  // are added in list order.
  template <class NodeOf>
  void add(const Node& node, const Handle& handle, const NodeOf& node_of) {
    add(node, handle, node_of, [](const Handle&, const Handle&) { return false; });
  }
  // The same for nodes added in any order: `earlier(a, b)` says whether the
  // node of `a` comes before that of `b` in the list.
  template <class NodeOf, class Earlier>
  void add(const Node& node, const Handle& handle, const NodeOf& node_of, const Earlier& earlier) {
    if (!is_query_source(node)) return;
    const detail::SharedText& column = source_column_text(node);
    const std::size_t column_hash = query_column_hash(column, node);
    // Each column of a view keeps a reading, and one that differs from it:
    // two readings are enough to tell whether any differs from a given one,
    // whichever two they are, and a third one is never compared.
    std::size_t readings = 0;
    const bool other = columns_.find(column_hash, [&](const Handle& held) {
      const Node& added = node_of(held);
      if (!reads_column(added, column, node)) return false;
      ++readings;
      return readings == 2 || picks_the_same(added, node);
    }) != nullptr;
    if (!other) columns_.insert(column_hash, handle);
    const std::size_t pick_hash = picks_hash(node);
    Handle* first = picks_.find(
        pick_hash, [&](const Handle& held) { return picks_the_same(node_of(held), node); });
    if (first == nullptr) {
      picks_.insert(pick_hash, handle);
    } else if (earlier(handle, *first)) {
      *first = handle;
    }
  }

  // Whether an added source of `column` (null: the column of `source`) of
  // the data view of the query source `source` reads it otherwise than
  // `source` would under that name.
  template <class NodeOf>
  bool reads_otherwise(const Node& source, const ColumnName* column, const NodeOf& node_of) const {
    if (columns_.empty()) return false;
    const detail::SharedText& text =
        column != nullptr ? column->shared_text() : source_column_text(source);
    return columns_.find(query_column_hash(text, source), [&](const Handle& held) {
      const Node& added = node_of(held);
      return reads_column(added, text, source) && !picks_the_same(added, source);
    }) != nullptr;
  }

  // The first added source that picks what the query source `source` picks
  // (`picks_the_same`), under any column name, or null.
  template <class NodeOf>
  const Node* reading_alike(const Node& source, const NodeOf& node_of) const {
    if (picks_.empty()) return nullptr;
    const Handle* first = picks_.find(picks_hash(source), [&](const Handle& held) {
      return picks_the_same(node_of(held), source);
    });
    return first == nullptr ? nullptr : &node_of(*first);
  }

 private:
  // By (column, data view): a reading of each, and one other.
  SourceTable<Handle> columns_;
  // By what they pick: the first of each.
  SourceTable<Handle> picks_;
};

}  // namespace orvik::dsl
