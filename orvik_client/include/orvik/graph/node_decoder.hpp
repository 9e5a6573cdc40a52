#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/value.hpp"
#include "orvik/support/error.hpp"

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
Expected<std::vector<Node>, Error> read_node_document(std::string_view text);

// One node, the reader standing before it: an object of "name", "spec",
// "metadata" and "_priv" (other members skipped, each of the four at most
// once), or an array of those four in order, the last two optional.
Expected<Node, Error> read_node(json::TextReader& reader);

// The value of "metadata": null is none; otherwise an object of
// "exclude_from_output" and "source" or an array of up to those two.
Expected<std::optional<NodeMetadata>, Error> read_node_metadata(json::TextReader& reader);

// The first stage of a spec: its members as parsed values, sorted by key
// in byte order, a repeated key keeping its last value. Failures carry
// their position.
Expected<json::Object, Error> read_spec_members(json::TextReader& reader);

// The second stage: "type" names the kind (a built-in one, or a kind
// registered in REGISTRY) and the other members are its content. Failures
// have no position.
Expected<NodeSpec, Error> decode_node_spec(json::Object&& members);

}  // namespace orvik

namespace orvik::json {

// The records of the built-in kinds, read from the spec's members (without
// "type"); members are visited in the object's order, undeclared ones
// skipped, then the first missing required member fails.
template <>
Expected<SqlValueNode, Error> deserialize<SqlValueNode>(Value&& value);
template <>
Expected<GraphQlArrayParam, Error> deserialize<GraphQlArrayParam>(Value&& value);
template <>
Expected<HttpValueNode, Error> deserialize<HttpValueNode>(Value&& value);
template <>
Expected<DerivedNode, Error> deserialize<DerivedNode>(Value&& value);
template <>
Expected<Join, Error> deserialize<Join>(Value&& value);
template <>
Expected<Fork, Error> deserialize<Fork>(Value&& value);
template <>
Expected<GroupBy, Error> deserialize<GroupBy>(Value&& value);
template <>
Expected<Union, Error> deserialize<Union>(Value&& value);
template <>
Expected<Table, Error> deserialize<Table>(Value&& value);
template <>
Expected<Unpivot, Error> deserialize<Unpivot>(Value&& value);

// The records and variants nested in them.
template <>
Expected<JoinMode, Error> deserialize<JoinMode>(Value&& value);
template <>
Expected<SortBy, Error> deserialize<SortBy>(Value&& value);
template <>
Expected<TableOperation, Error> deserialize<TableOperation>(Value&& value);
template <>
Expected<ColumnMappingSource, Error> deserialize<ColumnMappingSource>(Value&& value);
template <>
Expected<ColumnMapping, Error> deserialize<ColumnMapping>(Value&& value);

}  // namespace orvik::json
