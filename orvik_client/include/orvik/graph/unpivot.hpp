#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

namespace mapping_source {
// One source column.
struct ByName {
  ValueNodeRef column;
  friend bool operator==(const ByName&, const ByName&) = default;
};
// Of the potential sources, only those of `data_type` are unpivoted.
struct ByDataType {
  DataType data_type;
  std::vector<ValueNodeRef> potential_sources;
  friend bool operator==(const ByDataType&, const ByDataType&) = default;
};
}  // namespace mapping_source

using ColumnMappingSource = std::variant<mapping_source::ByName, mapping_source::ByDataType>;

struct ColumnMapping {
  ColumnMappingSource source;
  ColumnName target_column;
  friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

struct Unpivot {
  // Carried unchanged into every unpivoted row.
  std::vector<ValueNodeRef> retained_columns;
  std::vector<ColumnMapping> column_mappings;
  // Receives the source column's name.
  std::optional<ColumnName> write_unpivoted_column_name;
  // Receives the source column's type.
  std::optional<ColumnName> write_unpivoted_column_type;
  // Enumerates the mapped attribute.
  std::optional<ColumnName> attribute_index_name;
  // Enumerates the row number.
  std::optional<ColumnName> index_name;

  friend bool operator==(const Unpivot&, const Unpivot&) = default;
};

void serialize(const ColumnMappingSource& source, json::Serializer& out);
void serialize(const ColumnMapping& mapping, json::Serializer& out);
void serialize(const Unpivot& spec, json::Serializer& out);

}  // namespace orvik
