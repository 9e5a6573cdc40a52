#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvik/dsl/name_clash.hpp"
#include "orvik/dsl/node_list.hpp"
#include "orvik/dsl/query_readings.hpp"
#include "orvik/dsl/source_table.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// What finishing a node list learnt about it, so that finishing the list
// again after nodes were appended treats only the appended ones. A builder
// that grows by joins is finished once per join; going over every node each
// time would make a chain of n joins cost O(n^2).
//
// Finishing drops each node whose name repeats an earlier one (the two must
// be equal: a later node that differs is refused, see NameClash), then merges
// each source column into the first one that reads the same thing (see
// `reads_the_same`), re-pointing references to the merged ones. Sources
// that read differently are never merged: each is read by its own
// references. A finished list has unique names and no two sources reading
// the same thing, so finishing it again
// changes nothing: with the appended nodes, the earlier ones all stay, and a
// reference among them changes only if it names an appended node that is
// merged away. Such a reference names a node that the finished list did not
// have; those names are remembered, so the earlier nodes are walked again
// only when one of them is merged away (each such walk is O(list), the
// worst case: every finish merging away a node that an earlier node named
// in advance).
//
// The record belongs to the list it describes. A copy starts empty, so that
// copying a builder costs no more than copying its nodes (the copy's first
// finish goes over all of them); a move carries the record along and leaves
// the source empty.
class BuiltPrefix {
 public:
  BuiltPrefix() = default;
  BuiltPrefix(const BuiltPrefix&) noexcept {}
  BuiltPrefix& operator=(const BuiltPrefix& other) noexcept;
  BuiltPrefix(BuiltPrefix&& other) noexcept;
  BuiltPrefix& operator=(BuiltPrefix&& other) noexcept;
  ~BuiltPrefix() = default;

  // How many nodes at the front of the list are finished.
  std::size_t size() const noexcept { return count_; }

  // Finishes `nodes` in place. Its first `size()` nodes must be the list
  // this record describes, unchanged; afterwards the record describes all
  // of `nodes`. A node named like an earlier one that differs from it is a
  // NameClash: `nodes` and the record stay as they were. Contents are
  // compared only where names meet.
  Expected<void, NameClash> finish(NodeList& nodes);

  // The position of the finished node named `name`, if there is one.
  const std::size_t* position_of(const NodeName& name) const {
    auto it = positions_.find(name);
    return it == positions_.end() ? nullptr : &it->second;
  }

  // Whether a finished SQL or GraphQL source (`is_query_source`) of
  // `column` (null: the column of `source`) of the data view of the query
  // source `source` reads it otherwise than `source` would under that name.
  // `nodes` is the finished list. (The index these two ask is made as they
  // ask it: a list finished only to be written never needs it.)
  bool query_reads_otherwise(const NodeList& nodes, const Node& source, const ColumnName* column);
  // The first finished SQL or GraphQL source that picks what the query
  // source `source` picks (`picks_the_same`), under any column name, or
  // null. `nodes` is the finished list.
  const Node* query_reading_alike(const NodeList& nodes, const Node& source);

  // Forgets everything: the next finish goes over the whole list.
  void clear() noexcept;

 private:
  std::size_t count_ = 0;
  // Where each finished node is, by name.
  std::unordered_map<NodeName, std::size_t> positions_;
  // The finished source columns by what they read (`reads_hash`), and the
  // SQL and GraphQL ones as a meeting asks about them, each held as its
  // entry of `positions_` (which stays where it is while the node lives),
  // so that its node is found without a lookup while the nodes move up.
  SourceTable<const std::size_t*> readings_;
  QueryReadings<const std::size_t*> queries_;
  // The finished SQL and GraphQL sources in list order; `queries_` holds
  // the first `queried_` of them.
  std::vector<const std::size_t*> query_entries_;
  std::size_t queried_ = 0;
  // Takes the finished sources `queries_` lacks in.
  void index_queries(const NodeList& nodes);
  // Node parts of references among the finished nodes that no finished node
  // bears.
  std::unordered_set<NodeName> unresolved_;
};

}  // namespace orvik::dsl
