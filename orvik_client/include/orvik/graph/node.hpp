#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "orvik/graph/derived_node.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/graph/generic_node.hpp"
#include "orvik/graph/graphql_array_param.hpp"
#include "orvik/graph/group_by.hpp"
#include "orvik/graph/http_value_node.hpp"
#include "orvik/graph/join.hpp"
#include "orvik/graph/node_metadata.hpp"
#include "orvik/graph/source_column.hpp"
#include "orvik/graph/sql_value_node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/graph/union.hpp"
#include "orvik/graph/unpivot.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// The kind of a node and its fields: the ten built-in kinds in their fixed
// order, then the generic kind. The first three are the source columns.
using NodeSpec = std::variant<SqlValueNode, GraphQlArrayParam, HttpValueNode, DerivedNode, Join,
                              Fork, GroupBy, Union, Table, Unpivot, GenericSpecBox>;

// One vertex of a graph. A graph is an ordered list of nodes that refer to
// each other only by name; nothing checks that a referenced name exists.
struct Node {
  NodeName name;
  NodeSpec spec;
  // Absent on every node that the builders make.
  std::optional<NodeMetadata> metadata;

  friend bool operator==(const Node&, const Node&) = default;
};

// The "type" tag of a spec: the built-in kind's name or the generic value's
// type name.
std::string_view spec_type_name(const NodeSpec& spec);

// A source-column spec made into a node named `name`, without metadata.
template <SourceColumnKind S>
Node into_node(S spec, NodeName name) {
  return Node{std::move(name), NodeSpec(std::in_place_type<S>, std::move(spec)), std::nullopt};
}

// The column and data view of a source-column node (the node's own name is
// the fallback column name); nothing for the other kinds.
struct SourceColumnKey {
  ColumnName column;
  DataViewName data_view;
  friend bool operator==(const SourceColumnKey&, const SourceColumnKey&) = default;
};
std::optional<SourceColumnKey> source_column_key(const Node& node);

// Whether two source-column nodes read the same thing: one kind, column,
// data view and data type, and one projection, params, or parameter name
// and value. False when either is no source column; names and metadata play
// no part.
bool reads_the_same(const Node& a, const Node& b);
// The same but for the column's name: whether the two would read the same
// thing under one column name.
bool picks_the_same(const Node& a, const Node& b);

// Hashes of what `picks_the_same` and `reads_the_same` compare: sources
// that pick (read) the same thing hash alike. For source-column nodes only.
std::size_t picks_hash(const Node& source);
std::size_t reads_hash(const Node& source);
// `reads_hash` of a source whose `picks_hash` is `picks`.
std::size_t reads_hash(const Node& source, std::size_t picks);
// The text of a source column's column name (its node's name when it names
// none) and its data view, without copying either name. For source-column
// nodes only.
const detail::SharedText& source_column_text(const Node& source);
const DataViewName& source_data_view(const Node& source);

// Whether a node is a source column (of one of the three kinds).
bool is_source_column(const Node& node);

// Whether a node is a source column read by a query that names its columns
// within their data view (SQL, GraphQL): two such sources of one view and
// one column name that read differently would leave the engine to choose.
bool is_query_source(const Node& node);

}  // namespace orvik
