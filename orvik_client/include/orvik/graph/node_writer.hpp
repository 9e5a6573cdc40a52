#pragma once

#include <cstddef>
#include <cstdint>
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
// fail; `capacity` is reserved first (node_document_size, so that the text
// is written without regrowing).
std::string write_node_document(std::span<const Node> nodes,
                                json::Layout layout = json::Layout::Indented,
                                std::size_t capacity = 0);
// The length in bytes of write_node_document's text, found in one walk that
// writes nothing: the indented layout grows with depth times size, so a deep
// tree may not fit in memory while its compact form does.
std::uint64_t node_document_size(std::span<const Node> nodes,
                                 json::Layout layout = json::Layout::Indented);
// Appends the compact document to `out` (the request body's "graph_nodes").
void append_node_document(std::span<const Node> nodes, std::string& out);

}  // namespace orvik
