#pragma once

#include <string>
#include <variant>

#include <orvik/graph/http_value_node.hpp>
#include <orvik/graph/sql_value_node.hpp>

#include "binding/object_ref.hpp"

namespace orvik::py {

// The payloads of the two kinds of source column: the column's node name
// and the core spec.
struct PySqlValueNode {
  std::string name;
  SqlValueNode node;
};
struct PyHttpValueNode {
  std::string name;
  HttpValueNode node;
};

// A source column as Python sees it: an immutable `SourceNode` object whose
// class (`SourceNode_SqlNode` or `SourceNode_HttpNode`) tells the variant.
struct PySourceNode {
  std::variant<PySqlValueNode, PyHttpValueNode> value;
};

PyTypeObject* source_node_type();
PyTypeObject* sql_value_node_type();

// A new object of the variant's class.
ObjectRef wrap_source_node(PySourceNode node);
// A copy of a `SourceNode` object's content; the binding layer's
// conversion TypeError (naming "SourceNode") for any other object.
PySourceNode extract_source_node(PyObject* value);

}  // namespace orvik::py
