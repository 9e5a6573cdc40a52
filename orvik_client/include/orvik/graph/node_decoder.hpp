#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/value.hpp"
#include "orvik/support/result.hpp"

namespace orvik {

// The node document decoder: the text `build_json` writes (or a caller
// wrote by hand) back into nodes. It checks shapes only: names, references
// and lists are taken as they are.
//
// The document, each node, its metadata and the outer shape of each spec
// are read straight from the text, so their failures end in " at line L
// column C". The members of a spec are collected as parsed values (sorted
// by key, a repeated key keeping its last value) and the kind's record is
// read from them; a failure there, and the spec's own failures ("missing or
// non-string field \"type\"", "Error deserializing {Kind}: {}", and the
// registry's), get the position where the reader stands once it has closed
// the node holding the spec.
//
// Every failure ends the reading; nothing read so far is kept.
Result<std::vector<Node>> read_node_document(std::string_view text);

// One node, the reader standing before it: an object of "name", "spec",
// "metadata" and "_priv" (other members skipped, each of the four at most
// once), or an array of those four in order, the last two optional.
Result<Node> read_node(json::TextReader& reader);

// The value of "metadata": null is none; otherwise an object of
// "exclude_from_output" and "source" or an array of up to those two.
Result<std::optional<NodeMetadata>> read_node_metadata(json::TextReader& reader);

// The first stage of a spec: its members as parsed values, sorted by key
// in byte order, a repeated key keeping its last value. Failures carry
// their position.
Result<json::Object> read_spec_members(json::TextReader& reader);

// The second stage: "type" names the kind (a built-in one, or a kind
// registered in REGISTRY) and the other members are its content. Failures
// have no position.
Result<NodeSpec> decode_node_spec(json::Object&& members);

}  // namespace orvik

namespace orvik::json {

// The records of the built-in kinds, read from the spec's members (without
// "type"); members are visited in the object's order, undeclared ones
// skipped, then the first missing required member fails.
template <>
Result<SqlValueNode> deserialize<SqlValueNode>(Value&& value);
template <>
Result<GraphQlArrayParam> deserialize<GraphQlArrayParam>(Value&& value);
template <>
Result<HttpValueNode> deserialize<HttpValueNode>(Value&& value);
template <>
Result<DerivedNode> deserialize<DerivedNode>(Value&& value);
template <>
Result<Join> deserialize<Join>(Value&& value);
template <>
Result<Fork> deserialize<Fork>(Value&& value);
template <>
Result<GroupBy> deserialize<GroupBy>(Value&& value);
template <>
Result<Union> deserialize<Union>(Value&& value);
template <>
Result<Table> deserialize<Table>(Value&& value);
template <>
Result<Unpivot> deserialize<Unpivot>(Value&& value);

// The records and variants nested in them.
template <>
Result<JoinMode> deserialize<JoinMode>(Value&& value);
template <>
Result<SortBy> deserialize<SortBy>(Value&& value);
template <>
Result<TableOperation> deserialize<TableOperation>(Value&& value);
template <>
Result<ColumnMappingSource> deserialize<ColumnMappingSource>(Value&& value);
template <>
Result<ColumnMapping> deserialize<ColumnMapping>(Value&& value);

}  // namespace orvik::json
