#pragma once

// The SQL and GraphQL sources of a graph by the column and data view they
// read, for the meeting's question whether the graph reads a column of a
// view otherwise than an incoming source. A union adds every source of its
// earlier inputs, each time it is made: the index is one open-addressing
// table keyed on the names' own hashes (worked out once per text), so adding
// a source allocates nothing and copies no name.

#include <cstddef>
#include <vector>

#include "orvik/graph/node.hpp"

namespace orvik::dsl {

class QuerySources {
 public:
  // Room for `sources` sources, so that adding them never rebuilds the
  // table.
  void reserve(std::size_t sources);
  // Adds `node` when it is an SQL or GraphQL source (`is_query_source`)
  // whose column and data view no source added so far reads. The node must
  // outlive the index and stay where it is.
  void add(const Node& node);
  // The source added for `column` (null: the column of `source`) of the
  // data view of the SQL or GraphQL source `source`, or null.
  const Node* find(const Node& source, const ColumnName* column = nullptr) const;

 private:
  struct Slot {
    const Node* node = nullptr;
    std::size_t hash = 0;
  };
  // Places a source known to be new.
  void place(const Node* node, std::size_t hash);

  // A power of two of slots, at most half full.
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace orvik::dsl
