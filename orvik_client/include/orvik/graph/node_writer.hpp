#pragma once

#include <span>
#include <string>

#include "orvik/graph/node.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/json/writer.hpp"

namespace orvik {

// The spec object: {"type": tag, the kind's fields in declaration order};
// absent optional fields are written as null.
void serialize(const NodeSpec& spec, json::Serializer& out);
// {"name", "spec", then "metadata" only when the node has metadata}.
void serialize(const Node& node, json::Serializer& out);
// The node document: one object per node, in list order.
void serialize_nodes(std::span<const Node> nodes, json::Serializer& out);

// The node document as text: indented (two spaces, no final newline) for
// build_json, compact for the request body. Writing into memory does not
// fail.
std::string write_node_document(std::span<const Node> nodes,
                                json::Layout layout = json::Layout::Indented);
// Appends the compact document to `out` (the request body's "graph_nodes").
void append_node_document(std::span<const Node> nodes, std::string& out);

}  // namespace orvik
