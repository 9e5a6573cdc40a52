#include "orvik/graph/node_writer.hpp"

#include "orvik/json/writer.hpp"

namespace orvik {

void serialize(const GenericSpecBox& spec, json::Serializer& out) {
  const std::string_view type = spec->type_name();
  // The content's own member count is not known here; the writers use the
  // count only as a hint.
  out.begin_record(type, 1);
  out.field("type");
  out.string(type);
  spec->serialize_content(out);
  out.end_record();
}

void serialize(const NodeSpec& spec, json::Serializer& out) {
  std::visit([&](const auto& kind) { serialize(kind, out); }, spec);
}

void serialize(const Node& node, json::Serializer& out) {
  out.begin_record("Node", node.metadata ? 3 : 2);
  out.field("name");
  serialize(node.name, out);
  out.field("spec");
  serialize(node.spec, out);
  if (node.metadata) {
    out.field("metadata");
    serialize(*node.metadata, out);
  }
  out.end_record();
}

void serialize_nodes(std::span<const Node> nodes, json::Serializer& out) {
  out.begin_list(nodes.size());
  for (const Node& node : nodes) serialize(node, out);
  out.end_list();
}

std::string write_node_document(std::span<const Node> nodes, json::Layout layout,
                                std::size_t capacity) {
  std::string text;
  text.reserve(capacity);
  json::JsonWriter writer(text, layout);
  serialize_nodes(nodes, writer);
  return text;
}

std::uint64_t node_document_size(std::span<const Node> nodes, json::Layout layout) {
  json::SizeCounter counter(layout);
  serialize_nodes(nodes, counter);
  return counter.size();
}

void append_node_document(std::span<const Node> nodes, std::string& out) {
  json::JsonWriter writer(out, json::Layout::Compact);
  serialize_nodes(nodes, writer);
}

}  // namespace orvik
