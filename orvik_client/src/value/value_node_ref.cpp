/*
 * Writes a node reference as a bare column string when the node part is empty or equal to the
 * column, otherwise as a [node, column] pair, and reads either form back.
 */
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

void serialize(const ValueNodeRef& ref, json::Serializer& out) {
  if (ref.node.view() == ref.column.view() || ref.node.empty()) {
    out.string(ref.column.view());
    return;
  }
  out.begin_tuple(2);
  out.string(ref.node.view());
  out.string(ref.column.view());
  out.end_tuple();
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<ValueNodeRef, Error> deserialize<ValueNodeRef>(Value&& value) {
  if (value.is_string()) return ValueNodeRef(value.as_string());
  if (value.is_array()) {
    Array& parts = value.as_array();
    if (parts.size() == 2 && parts[0].is_string() && parts[1].is_string()) {
      return ValueNodeRef(NodeName(parts[0].as_string()), ColumnName(parts[1].as_string()));
    }
  }
  // Any other shape, including an array whose length is not 2 or that holds a non-string, is
  // rejected with an error.
  return Unexpected(Error{"data did not match any variant of untagged enum Raw"});
}

}  // namespace orvik::json
