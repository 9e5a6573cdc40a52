#pragma once

#include <utility>
#include <vector>

#include "orvik/dsl/repeated_column.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/derived_node.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik::dsl {

// A column that a new table offers: `alias` in the table, taking the values
// of `input_column`.
struct ColMapping {
  ColumnName alias;
  ColumnName input_column;
  friend bool operator==(const ColMapping&, const ColMapping&) = default;
};

// Collects what a first table reads and offers; `to_table` makes it a
// TableBuilder. Callers append to the lists directly or through
// `with_source_columns`.
struct Builder {
  // Columns of existing nodes that the new table reads.
  std::vector<ValueNodeRef> source_refs;
  // Source-column nodes to place in the graph, each with the reference by
  // which the new table reads its column.
  std::vector<std::pair<ValueNodeRef, Node>> source_nodes;
  // Derived values to place in the graph, each with the column it yields.
  std::vector<std::pair<ColumnName, DerivedNode>> derived_nodes;
  // The columns the new table offers, in order.
  std::vector<ColMapping> col_mappings;

  // Refuses mappings that offer two columns under one name (the table
  // would keep one of them).
  Expected<void, RepeatedColumn> check_columns() const;

  // Reads each reference and offers its column under its own name.
  Builder with_source_columns(std::vector<ValueNodeRef> refs) &&;

  // The table reads source_refs, then the source nodes' references, then
  // one reference per derived node (named by gen_rand_id of column + "_");
  // its one operation is a Select of the column mappings (made even when
  // there are none). Named by gen_rand_id of "tbl_from_source_nodes_".
  TableBuilder to_table() &&;
};

}  // namespace orvik::dsl
