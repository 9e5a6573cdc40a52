#pragma once

#include <optional>
#include <string>

#include "orvik/graph/source_column.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// A source column bound to an array parameter.
struct GraphQlArrayParam {
  std::string param_name;
  std::string value;
  DataViewName data_view_name;
  DataType data_type;
  // Absent: the column is named like the node.
  std::optional<ColumnName> column_name;

  ColumnName column_name_or(const NodeName& fallback) const {
    return column_name ? *column_name : ColumnName(fallback);
  }
  void set_column_name(ColumnName name) { column_name = std::move(name); }

  friend bool operator==(const GraphQlArrayParam&, const GraphQlArrayParam&) = default;
};

void serialize(const GraphQlArrayParam& spec, json::Serializer& out);

}  // namespace orvik
