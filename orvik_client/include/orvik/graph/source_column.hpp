#pragma once

#include <concepts>

#include "orvik/value/names.hpp"

namespace orvik {

struct SqlValueNode;
struct GraphQlArrayParam;
struct HttpValueNode;

// The three kinds that stand for one column read from a data view outside
// the graph. Each offers:
//   ColumnName column_name_or(const NodeName& fallback) const
//       its column name; the kinds whose name is optional fall back to the
//       node's own name, so a source node without one names a column like
//       the node;
//   void set_column_name(ColumnName name)
//   data_view_name (field)
// and `into_node(spec, name)` (node.hpp) turns one into a node.
template <class T>
concept SourceColumnKind = std::same_as<T, SqlValueNode> || std::same_as<T, GraphQlArrayParam> ||
    std::same_as<T, HttpValueNode>;

}  // namespace orvik
