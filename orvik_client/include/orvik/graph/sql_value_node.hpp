#pragma once

#include <optional>
#include <string>

#include "orvik/graph/source_column.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// A source column produced by an SQL projection over a data view.
struct SqlValueNode {
  std::string sql_projection;
  DataViewName data_view_name;
  DataType data_type;
  // Absent: the column is named like the node.
  std::optional<ColumnName> column_name;

  ColumnName column_name_or(const NodeName& fallback) const {
    return column_name ? *column_name : ColumnName(fallback);
  }
  void set_column_name(ColumnName name) { column_name = std::move(name); }

  friend bool operator==(const SqlValueNode&, const SqlValueNode&) = default;
};

void serialize(const SqlValueNode& spec, json::Serializer& out);

}  // namespace orvik
