/*
 * Reads nodes from JSON text: a document is an array of nodes, each an object keyed "name",
 * "spec", "metadata" and "_priv" or a positional array in that order, and metadata likewise comes
 * as null, an object or an array. A spec object is gathered into members sorted by key; its "type"
 * string is removed and picks one of the ten built-in kinds or, failing those, the registry. The
 * second part turns those parsed values into each kind's record: read_record walks a FieldSpec
 * table and hands each field's value to a callback with the field's index in that table, while
 * variants are read through their name lists. Errors from the text carry the reader's position,
 * and errors from a spec's content are placed just after the spec.
 */
#include "orvik/graph/node_decoder.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "orvik/graph/registry.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {
namespace {

using json::FieldSpec;
using json::TextReader;
using json::Value;

// ---- the members of a node and of its metadata, straight from the text ------

Error duplicate_field(const TextReader& reader, std::string_view name) {
  // Reported at the reader's current position, with the key quoted in backticks.
  std::string message = "duplicate field `";
  message += name;
  message += '`';
  return reader.error_here(message);
}

// Reads null and reports whether it was there.
Expected<bool, Error> read_null(TextReader& reader) {
  // Anything but null is left unread and false is returned, so the caller reads the value itself.
  if (reader.peek() != TextReader::Token::Null) return false;
  ORVIK_TRY(reader.skip_value());
  return true;
}

// Null gives an empty optional; any token other than a boolean is a type error naming "a boolean".
Expected<std::optional<bool>, Error> read_optional_bool(TextReader& reader) {
  ORVIK_TRY_ASSIGN(bool null, read_null(reader));
  if (null) return std::optional<bool>();
  // Checked before reading, so a string or number reports a type error instead of reaching
  // as_bool.
  if (reader.peek() != TextReader::Token::Bool) return Unexpected(reader.invalid_type("a boolean"));
  ORVIK_TRY_ASSIGN(Value flag, reader.read_value());
  return std::optional<bool>(flag.as_bool());
}

// Null gives an empty optional; anything else must be a string, which read_string enforces.
Expected<std::optional<std::string>, Error> read_optional_string(TextReader& reader) {
  ORVIK_TRY_ASSIGN(bool null, read_null(reader));
  if (null) return std::optional<std::string>();
  ORVIK_TRY_ASSIGN(std::string text, reader.read_string());
  return std::optional<std::string>(std::move(text));
}

// After the last element a fixed-size array takes: its closing bracket, or
// "trailing characters" at the element that should not be there.
Expected<void, Error> close_fixed_array(TextReader& reader) {
  // A false next_element means the array closed; a true one means a further element stands there,
  // and the error is reported at it.
  ORVIK_TRY_ASSIGN(bool more, reader.next_element());
  if (more) return Unexpected(reader.error_at_next("trailing characters"));
  return {};
}

// Called after the opening brace. Keys may come in any order and unknown keys are skipped with
// their values; each known key may appear once, and a missing key leaves its member at
// NodeMetadata's default.
Expected<NodeMetadata, Error> read_metadata_object(TextReader& reader) {
  NodeMetadata metadata;
  // Kept as flags rather than read from the members, since a null value leaves a member empty yet
  // still counts as seen.
  bool seen_exclude = false;
  bool seen_source = false;
  for (;;) {
    ORVIK_TRY_ASSIGN(std::optional<std::string> key, reader.next_key());
    // An empty next_key marks the closing brace, and what has been read so far is the result.
    if (!key) return metadata;
    if (*key == "exclude_from_output") {
      if (seen_exclude) return Unexpected(duplicate_field(reader, *key));
      seen_exclude = true;
      ORVIK_TRY(orvik::assign(metadata.exclude_from_output, read_optional_bool(reader)));
    } else if (*key == "source") {
      if (seen_source) return Unexpected(duplicate_field(reader, *key));
      seen_source = true;
      ORVIK_TRY(orvik::assign(metadata.source, read_optional_string(reader)));
    } else {
      ORVIK_TRY(reader.skip_value());
    }
  }
}

// Called after the opening bracket, in the positional form [exclude_from_output, source]. `[]` and
// `[true]` are accepted with the rest left at the default, while a third element fails as trailing
// characters.
Expected<NodeMetadata, Error> read_metadata_array(TextReader& reader) {
  NodeMetadata metadata;
  ORVIK_TRY_ASSIGN(bool more, reader.next_element());
  if (!more) return metadata;
  ORVIK_TRY(orvik::assign(metadata.exclude_from_output, read_optional_bool(reader)));
  ORVIK_TRY_ASSIGN(more, reader.next_element());
  if (!more) return metadata;
  ORVIK_TRY(orvik::assign(metadata.source, read_optional_string(reader)));
  ORVIK_TRY(close_fixed_array(reader));
  return metadata;
}

// ---- the node ------------------------------------------------------------------

// A node being read, member by member.
class NodeReading {
 public:
  // `array_form` only decides how an error from the spec's content is repositioned.
  NodeReading(TextReader& reader, bool array_form) : reader_(reader), array_form_(array_form) {}

  // Each of these reads one member from where the reader stands; finding duplicates is left to the
  // caller.
  Expected<void, Error> name() {
    ORVIK_TRY_ASSIGN(std::string text, reader_.read_string());
    name_.emplace(std::move(text));
    return {};
  }

  // Errors from read_spec_members already carry a position and pass through as they are; only
  // decode_node_spec's errors, which have none, are repositioned.
  Expected<void, Error> spec() {
    ORVIK_TRY_ASSIGN(json::Object members, read_spec_members(reader_));
    Expected<NodeSpec, Error> spec = decode_node_spec(std::move(members));
    if (!spec) return Unexpected(positioned_after_spec(std::move(spec).error()));
    spec_.emplace(std::move(spec).value());
    return {};
  }

  Expected<void, Error> metadata() { return orvik::assign(metadata_, read_node_metadata(reader_)); }

  // `_priv` carries no data: only null is accepted, and nothing is stored.
  Expected<void, Error> priv() {
    ORVIK_TRY_ASSIGN(bool null, read_null(reader_));
    if (!null) return Unexpected(reader_.invalid_type("unit"));
    return {};
  }

  bool has_name() const { return name_.has_value(); }
  bool has_spec() const { return spec_.has_value(); }

  // Requires a name and a spec, which both callers ensure before calling; metadata that was never
  // read, or was null, stays empty.
  Node take() { return Node{std::move(*name_), std::move(*spec_), std::move(metadata_)}; }

 private:
  // A failure of the spec's content is placed where the reader stands once
  // the node is closed: past the white space after the spec, and past the
  // node's closing bracket (or, in the array form, the comma) when it
  // follows directly.
  Error positioned_after_spec(Error error) {
    // A following closing bracket is passed alone; otherwise a comma and the white space after it
    // are passed. For example, a bad spec in `["n",{...}, null]` is reported at `null`, and in
    // `["n",{...}]` just past the `]`.
    if (array_form_) {
      if (!reader_.consume(']') && reader_.consume(',')) reader_.skip_whitespace();
    } else {
      // The object form passes only a closing brace that follows directly.
      reader_.consume('}');
    }
    return json::error_at(error.message, reader_.position());
  }

  TextReader& reader_;
  bool array_form_;
  std::optional<NodeName> name_;
  std::optional<NodeSpec> spec_;
  std::optional<NodeMetadata> metadata_;
};

// Called after the opening brace. Keys may come in any order and unknown ones are skipped; name
// and spec must each appear exactly once, and a missing one is reported only after the closing
// brace is reached.
Expected<Node, Error> read_node_object(TextReader& reader) {
  NodeReading node(reader, false);
  // Flags are needed for metadata and `_priv` because reading null leaves nothing in the node to
  // show the key was seen.
  bool seen_metadata = false;
  bool seen_priv = false;
  for (;;) {
    ORVIK_TRY_ASSIGN(std::optional<std::string> next, reader.next_key());
    if (!next) break;
    const std::string_view key = *next;
    if (key == "name") {
      if (node.has_name()) return Unexpected(duplicate_field(reader, key));
      ORVIK_TRY(node.name());
    } else if (key == "spec") {
      if (node.has_spec()) return Unexpected(duplicate_field(reader, key));
      ORVIK_TRY(node.spec());
    } else if (key == "metadata") {
      if (seen_metadata) return Unexpected(duplicate_field(reader, key));
      seen_metadata = true;
      ORVIK_TRY(node.metadata());
    } else if (key == "_priv") {
      if (seen_priv) return Unexpected(duplicate_field(reader, key));
      seen_priv = true;
      ORVIK_TRY(node.priv());
    } else {
      ORVIK_TRY(reader.skip_value());
    }
  }
  if (!node.has_name()) return Unexpected(reader.error_here(json::missing_field("name").message));
  if (!node.has_spec()) return Unexpected(reader.error_here(json::missing_field("spec").message));
  return node.take();
}

// Called after the opening bracket. Name and spec are required, and metadata and `_priv` may be
// left off from the end: `[]` fails with length 0, `["a"]` with length 1, and `["a",{...}]` is a
// whole node.
Expected<Node, Error> read_node_array(TextReader& reader) {
  static constexpr std::string_view kExpected = "struct Node with 4 elements";
  NodeReading node(reader, true);
  ORVIK_TRY_ASSIGN(bool more, reader.next_element());
  if (!more) return Unexpected(reader.error_here(json::invalid_length(0, kExpected).message));
  ORVIK_TRY(node.name());
  ORVIK_TRY_ASSIGN(more, reader.next_element());
  if (!more) return Unexpected(reader.error_here(json::invalid_length(1, kExpected).message));
  ORVIK_TRY(node.spec());
  ORVIK_TRY_ASSIGN(more, reader.next_element());
  // In the shorter forms a false next_element has already closed the array, so only after `_priv`
  // does a further element need refusing.
  if (more) {
    ORVIK_TRY(node.metadata());
    ORVIK_TRY_ASSIGN(more, reader.next_element());
    if (more) {
      ORVIK_TRY(node.priv());
      ORVIK_TRY(close_fixed_array(reader));
    }
  }
  return node.take();
}

// ---- the built-in kinds ----------------------------------------------------------

template <class Kind>
Expected<NodeSpec, Error> read_kind(std::string_view tag, json::Object&& content) {
  Expected<Kind, Error> kind = json::deserialize<Kind>(Value(std::move(content)));
  if (!kind) {
    std::string message = "Error deserializing ";
    message += tag;
    message += ": ";
    message += kind.error().message;
    return Unexpected(Error{std::move(message)});
  }
  return NodeSpec(std::in_place_type<Kind>, std::move(kind).value());
}

using KindReader = Expected<NodeSpec, Error> (*)(std::string_view, json::Object&&);

// One built-in tag with its reader; the reader receives the tag back so it can name it in errors.
struct BuiltinKind {
  std::string_view tag;
  KindReader read;
};

// Searched in order by decode_node_spec, and a tag not found here goes to the registry. The tags
// keep the order of spec_type_name's names.
constexpr std::array<BuiltinKind, 10> kBuiltinKinds = {{
    {"SqlValueNode", &read_kind<SqlValueNode>},
    {"GraphQlArrayParam", &read_kind<GraphQlArrayParam>},
    {"HttpValueNode", &read_kind<HttpValueNode>},
    {"DerivedNode", &read_kind<DerivedNode>},
    {"Join", &read_kind<Join>},
    {"Fork", &read_kind<Fork>},
    {"GroupBy", &read_kind<GroupBy>},
    {"Union", &read_kind<Union>},
    {"Table", &read_kind<Table>},
    {"Unpivot", &read_kind<Unpivot>},
}};

}  // namespace

// Null gives no metadata; an object or array is read once its opening token is consumed; any other
// token is a type error.
Expected<std::optional<NodeMetadata>, Error> read_node_metadata(TextReader& reader) {
  switch (reader.peek()) {
    case TextReader::Token::Null:
      ORVIK_TRY(reader.skip_value());
      return std::optional<NodeMetadata>();
    case TextReader::Token::Object: {
      ORVIK_TRY(reader.begin_object());
      ORVIK_TRY_ASSIGN(NodeMetadata metadata, read_metadata_object(reader));
      return std::optional<NodeMetadata>(std::move(metadata));
    }
    case TextReader::Token::Array: {
      ORVIK_TRY(reader.begin_array());
      ORVIK_TRY_ASSIGN(NodeMetadata metadata, read_metadata_array(reader));
      return std::optional<NodeMetadata>(std::move(metadata));
    }
    default:
      return Unexpected(reader.invalid_type("struct NodeMetadata"));
  }
}

// Reads one node: the first token picks the object or the positional form, and that token is
// consumed before the form's reader runs.
Expected<Node, Error> read_node(TextReader& reader) {
  switch (reader.peek()) {
    case TextReader::Token::Object:
      ORVIK_TRY(reader.begin_object());
      return read_node_object(reader);
    case TextReader::Token::Array:
      ORVIK_TRY(reader.begin_array());
      return read_node_array(reader);
    default:
      return Unexpected(reader.invalid_type("struct Node"));
  }
}

// Collects a spec object's members sorted by key, e.g. {"type":"Join","left":...,"join_mode":...}
// comes out as join_mode, left, type. A key given twice keeps its last value, since
// insert_or_assign replaces the first.
Expected<json::Object, Error> read_spec_members(TextReader& reader) {
  ORVIK_TRY(reader.begin_object("a map"));
  std::map<std::string, Value, std::less<>> sorted;
  for (;;) {
    ORVIK_TRY_ASSIGN(std::optional<std::string> key, reader.next_key());
    if (!key) break;
    ORVIK_TRY_ASSIGN(Value value, reader.read_value());
    sorted.insert_or_assign(std::move(*key), std::move(value));
  }
  json::Object members;
  members.members().reserve(sorted.size());
  // Extracting each map node moves the key and value out instead of copying them.
  while (!sorted.empty()) {
    auto entry = sorted.extract(sorted.begin());
    members.push_back(std::move(entry.key()), std::move(entry.mapped()));
  }
  return members;
}

// The "type" member must be present and a string, and it is removed so that kind readers see only
// the kind's own members. Built-in tags are tried first; any other tag is passed to the registry,
// and a failure there is returned.
Expected<NodeSpec, Error> decode_node_spec(json::Object&& members) {
  auto& list = members.members();
  auto type = std::find_if(list.begin(), list.end(),
                           [](const json::Object::Member& m) { return m.first == "type"; });
  if (type == list.end() || !type->second.is_string()) {
    return Unexpected(Error{"missing or non-string field \"type\""});
  }
  // The tag is moved out before its member is erased from the list.
  std::string tag = std::move(type->second.as_string());
  list.erase(type);

  for (const BuiltinKind& kind : kBuiltinKinds) {
    if (kind.tag == tag) return kind.read(kind.tag, std::move(members));
  }
  ORVIK_TRY_ASSIGN(std::unique_ptr<GenericNodeSpec> generic,
                   REGISTRY->construct(tag, Value(std::move(members))));
  return NodeSpec(std::in_place_type<GenericSpecBox>, std::move(generic));
}

// The text must be a single array of nodes, read in order, and the first failure ends the reading.
// finish runs after the closing bracket, and if it fails every node read is discarded.
Expected<std::vector<Node>, Error> read_node_document(std::string_view text) {
  TextReader reader(text);
  ORVIK_TRY(reader.begin_array("a sequence"));
  std::vector<Node> nodes;
  for (;;) {
    ORVIK_TRY_ASSIGN(bool more, reader.next_element());
    if (!more) break;
    ORVIK_TRY_ASSIGN(Node node, read_node(reader));
    nodes.push_back(std::move(node));
  }
  ORVIK_TRY(reader.finish());
  return nodes;
}

}  // namespace orvik

// ---- the records of the kinds, from parsed values ----------------------------------

namespace orvik::json {
namespace {

// A name and an expression: a column of Select or WithColumns.
Expected<ColumnExpression, Error> read_column_expression(Value&& value) {
  // Read from a two-element array [name, expression]. The expression waits in an optional and is
  // dereferenced once read_pair succeeds, which is taken to mean both elements were read.
  ColumnName name;
  std::optional<Expression> expression;
  ORVIK_TRY(
      read_pair(std::move(value), [&](std::size_t index, Value&& element) -> Expected<void, Error> {
        if (index == 0) return orvik::assign(name, deserialize<ColumnName>(std::move(element)));
        ORVIK_TRY_ASSIGN(Expression e, deserialize<Expression>(std::move(element)));
        expression.emplace(std::move(e));
        return {};
      }));
  return ColumnExpression(std::move(name), std::move(*expression));
}

// Also a two-element array: index 0 fills the left expression and index 1 the right.
Expected<JoinKey, Error> read_join_key(Value&& value) {
  std::optional<Expression> left;
  std::optional<Expression> right;
  ORVIK_TRY(
      read_pair(std::move(value), [&](std::size_t index, Value&& element) -> Expected<void, Error> {
        ORVIK_TRY_ASSIGN(Expression e, deserialize<Expression>(std::move(element)));
        (index == 0 ? left : right).emplace(std::move(e));
        return {};
      }));
  return JoinKey(std::move(*left), std::move(*right));
}

// Params must be a JSON object; a key that comes twice keeps its later value, and an empty object
// gives params with no representation.
Expected<HttpParams, Error> read_params(Value&& value) {
  if (!value.is_object()) return Unexpected(invalid_type(value, "a map"));
  HttpParams::Map params;
  for (Object::Member& member : value.as_object()) {
    params.insert_or_assign(std::move(member.first), std::move(member.second));
  }
  return HttpParams(std::move(params));
}

// Struct payload {offset, limit}; either field may be missing, offset is read as a signed 64-bit
// number and limit as an unsigned 32-bit one.
Expected<table_op::Limit, Error> read_limit(std::optional<Value>&& payload) {
  static constexpr FieldSpec kFields[] = {{"offset", true}, {"limit", true}};
  table_op::Limit limit;
  ORVIK_TRY(read_struct_variant_payload(
      std::move(payload), kFields, [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        if (index == 0)
          return orvik::assign(limit.offset, read_optional<std::int64_t>(std::move(v), read_i64));
        return orvik::assign(limit.limit, read_optional<std::uint32_t>(std::move(v), read_u32));
      }));
  return limit;
}

// Tuple payload of two elements: the column name, then an optional offset read as an unsigned
// 32-bit number.
Expected<table_op::WithRowNumber, Error> read_with_row_number(std::optional<Value>&& payload) {
  table_op::WithRowNumber row_number;
  ORVIK_TRY(read_tuple_payload(
      std::move(payload), "TableOperation", "WithRowNumber", 2,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        if (index == 0)
          return orvik::assign(row_number.column, deserialize<ColumnName>(std::move(v)));
        return orvik::assign(row_number.offset,
                             read_optional<std::uint32_t>(std::move(v), read_u32));
      }));
  return row_number;
}

}  // namespace

// Field indexes follow kFields: 0 sql_projection, 1 data_view_name, 2 data_type, 3 column_name,
// and only the last may be missing.
template <>
Expected<SqlValueNode, Error> deserialize<SqlValueNode>(Value&& value) {
  static constexpr FieldSpec kFields[] = {
      {"sql_projection"}, {"data_view_name"}, {"data_type"}, {"column_name", true}};
  SqlValueNode out{};
  ORVIK_TRY(read_record(
      std::move(value), "SqlValueNode", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.sql_projection, read_string(std::move(v)));
          case 1:
            return orvik::assign(out.data_view_name, deserialize<DataViewName>(std::move(v)));
          case 2:
            return orvik::assign(out.data_type, deserialize<DataType>(std::move(v)));
          default:
            return orvik::assign(out.column_name, read_optional<ColumnName>(std::move(v)));
        }
      }));
  return out;
}

// Same shape as the SQL kind, with param_name and value taking the projection's place; column_name
// may be missing.
template <>
Expected<GraphQlArrayParam, Error> deserialize<GraphQlArrayParam>(Value&& value) {
  static constexpr FieldSpec kFields[] = {
      {"param_name"}, {"value"}, {"data_view_name"}, {"data_type"}, {"column_name", true}};
  GraphQlArrayParam out{};
  ORVIK_TRY(read_record(
      std::move(value), "GraphQlArrayParam", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.param_name, read_string(std::move(v)));
          case 1:
            return orvik::assign(out.value, read_string(std::move(v)));
          case 2:
            return orvik::assign(out.data_view_name, deserialize<DataViewName>(std::move(v)));
          case 3:
            return orvik::assign(out.data_type, deserialize<DataType>(std::move(v)));
          default:
            return orvik::assign(out.column_name, read_optional<ColumnName>(std::move(v)));
        }
      }));
  return out;
}

// Unlike the SQL and GraphQL kinds, column_name is required here, matching source_column_text,
// which reads the HTTP column name with no fallback.
template <>
Expected<HttpValueNode, Error> deserialize<HttpValueNode>(Value&& value) {
  static constexpr FieldSpec kFields[] = {
      {"params"}, {"data_view_name"}, {"data_type"}, {"column_name"}};
  HttpValueNode out{};
  ORVIK_TRY(read_record(
      std::move(value), "HttpValueNode", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.params, read_params(std::move(v)));
          case 1:
            return orvik::assign(out.data_view_name, deserialize<DataViewName>(std::move(v)));
          case 2:
            return orvik::assign(out.data_type, deserialize<DataType>(std::move(v)));
          default:
            return orvik::assign(out.column_name, deserialize<ColumnName>(std::move(v)));
        }
      }));
  return out;
}

// rule_set is required; depend_on and column_name may be missing.
template <>
Expected<DerivedNode, Error> deserialize<DerivedNode>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"rule_set"}, {"depend_on", true}, {"column_name", true}};
  DerivedNode out{};
  ORVIK_TRY(read_record(
      std::move(value), "DerivedNode", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.rule_set, deserialize<RuleSet>(std::move(v)));
          case 1:
            // Missing is an empty list, but null is refused.
            return orvik::assign(out.depend_on, read_list<NodeName>(std::move(v)));
          default:
            return orvik::assign(out.column_name, read_optional<ColumnName>(std::move(v)));
        }
      }));
  return out;
}

// Seven fields in the order serialize(Join) writes them; suffix and the two branch names may be
// missing.
template <>
Expected<Join, Error> deserialize<Join>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"left"},
                                          {"right"},
                                          {"join_mode"},
                                          {"join_on"},
                                          {"suffix", true},
                                          {"left_branch_name", true},
                                          {"right_branch_name", true}};
  Join out{};
  ORVIK_TRY(read_record(
      std::move(value), "Join", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.left, deserialize<NodeName>(std::move(v)));
          case 1:
            return orvik::assign(out.right, deserialize<NodeName>(std::move(v)));
          case 2:
            return orvik::assign(out.join_mode, deserialize<JoinMode>(std::move(v)));
          case 3:
            return orvik::assign(out.join_on, read_list<JoinKey>(std::move(v), read_join_key));
          case 4:
            return orvik::assign(out.suffix, read_optional<std::string>(std::move(v), read_string));
          case 5:
            return orvik::assign(out.left_branch_name, read_optional<BranchId>(std::move(v)));
          default:
            return orvik::assign(out.right_branch_name, read_optional<BranchId>(std::move(v)));
        }
      }));
  return out;
}

template <>
Expected<Fork, Error> deserialize<Fork>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"value_nodes"}};
  Fork out;
  // There is one field, so the index is not looked at.
  ORVIK_TRY(read_record(std::move(value), "Fork", kFields, [&](std::size_t, Value&& v) {
    return orvik::assign(out.value_nodes, read_list<ValueNodeRef>(std::move(v)));
  }));
  return out;
}

// The parts are held in locals because GroupBy is built at the end; filter is required, so it has
// been filled once read_record succeeds.
template <>
Expected<GroupBy, Error> deserialize<GroupBy>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"attributes"}, {"value_nodes"}, {"filter"}};
  std::vector<ValueNodeRef> attributes;
  std::vector<Aggregation> aggregations;
  std::optional<Condition> filter;
  ORVIK_TRY(
      read_record(std::move(value), "GroupBy", kFields,
                  [&](std::size_t index, Value&& v) -> Expected<void, Error> {
                    switch (index) {
                      case 0:
                        return orvik::assign(attributes, read_list<ValueNodeRef>(std::move(v)));
                      case 1:
                        return orvik::assign(aggregations, read_list<Aggregation>(std::move(v)));
                      default: {
                        ORVIK_TRY_ASSIGN(Condition c, deserialize<Condition>(std::move(v)));
                        filter.emplace(std::move(c));
                        return {};
                      }
                    }
                  }));
  return GroupBy{std::move(attributes), std::move(aggregations), std::move(*filter)};
}

// columns may be missing or null, and either way no column list is set.
template <>
Expected<Union, Error> deserialize<Union>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"inputs"}, {"columns", true}};
  Union out;
  ORVIK_TRY(read_record(std::move(value), "Union", kFields,
                        [&](std::size_t index, Value&& v) -> Expected<void, Error> {
                          if (index == 0)
                            return orvik::assign(out.inputs, read_list<NodeName>(std::move(v)));
                          return orvik::assign(
                              out.columns,
                              read_optional<std::vector<ColumnName>>(std::move(v), [](Value&& l) {
                                return read_list<ColumnName>(std::move(l));
                              }));
                        }));
  return out;
}

// Both fields are required.
template <>
Expected<Table, Error> deserialize<Table>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"value_nodes"}, {"table_operations"}};
  Table out;
  ORVIK_TRY(read_record(
      std::move(value), "Table", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        if (index == 0)
          return orvik::assign(out.value_nodes, read_list<ValueNodeRef>(std::move(v)));
        return orvik::assign(out.table_operations, read_list<TableOperation>(std::move(v)));
      }));
  return out;
}

// retained_columns and column_mappings are required; the four optional column names may be
// missing.
template <>
Expected<Unpivot, Error> deserialize<Unpivot>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"retained_columns"},
                                          {"column_mappings"},
                                          {"write_unpivoted_column_name", true},
                                          {"write_unpivoted_column_type", true},
                                          {"attribute_index_name", true},
                                          {"index_name", true}};
  Unpivot out;
  ORVIK_TRY(read_record(
      std::move(value), "Unpivot", kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        switch (index) {
          case 0:
            return orvik::assign(out.retained_columns, read_list<ValueNodeRef>(std::move(v)));
          case 1:
            return orvik::assign(out.column_mappings, read_list<ColumnMapping>(std::move(v)));
          case 2:
            return orvik::assign(out.write_unpivoted_column_name,
                                 read_optional<ColumnName>(std::move(v)));
          case 3:
            return orvik::assign(out.write_unpivoted_column_type,
                                 read_optional<ColumnName>(std::move(v)));
          case 4:
            return orvik::assign(out.attribute_index_name, read_optional<ColumnName>(std::move(v)));
          default:
            return orvik::assign(out.index_name, read_optional<ColumnName>(std::move(v)));
        }
      }));
  return out;
}

// The variant's position in kJoinModeNames becomes the enum value, the reverse of
// serialize(JoinMode), which writes the numeric value as the index; the variant takes no payload.
template <>
Expected<JoinMode, Error> deserialize<JoinMode>(Value&& value) {
  ORVIK_TRY_ASSIGN(VariantAccess access, read_variant(std::move(value), kJoinModeNames));
  ORVIK_TRY(read_unit_payload(std::move(access.payload)));
  return static_cast<JoinMode>(access.index);
}

// All three fields are required; the key expression waits in an optional because it is set inside
// the callback.
template <>
Expected<SortBy, Error> deserialize<SortBy>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"by"}, {"descending"}, {"nulls_last"}};
  std::optional<Expression> by;
  bool descending = false;
  bool nulls_last = false;
  ORVIK_TRY(read_record(std::move(value), "SortBy", kFields,
                        [&](std::size_t index, Value&& v) -> Expected<void, Error> {
                          switch (index) {
                            case 0: {
                              ORVIK_TRY_ASSIGN(Expression e, deserialize<Expression>(std::move(v)));
                              by.emplace(std::move(e));
                              return {};
                            }
                            case 1:
                              return orvik::assign(descending, read_bool(std::move(v)));
                            default:
                              return orvik::assign(nulls_last, read_bool(std::move(v)));
                          }
                        }));
  return SortBy{std::move(*by), descending, nulls_last};
}

// The name's position in kNames is the index switched on. Sort, Filter, Select and WithColumns
// carry a single newtype payload, Limit carries a struct payload and WithRowNumber a tuple.
template <>
Expected<TableOperation, Error> deserialize<TableOperation>(Value&& value) {
  static constexpr std::string_view kNames[] = {"Sort",   "Filter",      "Limit",
                                                "Select", "WithColumns", "WithRowNumber"};
  ORVIK_TRY_ASSIGN(VariantAccess access, read_variant(std::move(value), kNames));
  switch (access.index) {
    case 0: {
      ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(std::vector<SortBy> keys, read_list<SortBy>(std::move(payload)));
      return TableOperation(table_op::Sort{std::move(keys)});
    }
    case 1: {
      ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(Condition condition, deserialize<Condition>(std::move(payload)));
      return TableOperation(table_op::Filter{std::move(condition)});
    }
    case 2: {
      ORVIK_TRY_ASSIGN(table_op::Limit limit, read_limit(std::move(access.payload)));
      return TableOperation(limit);
    }
    // Select and WithColumns share one payload form, a list of [name, expression] pairs, and
    // differ only in the operation built.
    case 3:
    case 4: {
      ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(std::vector<ColumnExpression> columns,
                       read_list<ColumnExpression>(std::move(payload), read_column_expression));
      if (access.index == 3) return TableOperation(table_op::Select{std::move(columns)});
      return TableOperation(table_op::WithColumns{std::move(columns)});
    }
    default: {
      ORVIK_TRY_ASSIGN(table_op::WithRowNumber row_number,
                       read_with_row_number(std::move(access.payload)));
      return TableOperation(std::move(row_number));
    }
  }
}

// Index 0 is ByName, with the reference as its newtype payload, and index 1 is ByDataType, with a
// struct payload; these are the indexes serialize(ColumnMappingSource) writes.
template <>
Expected<ColumnMappingSource, Error> deserialize<ColumnMappingSource>(Value&& value) {
  static constexpr std::string_view kNames[] = {"ByName", "ByDataType"};
  static constexpr FieldSpec kFields[] = {{"data_type"}, {"potential_sources"}};
  ORVIK_TRY_ASSIGN(VariantAccess access, read_variant(std::move(value), kNames));
  if (access.index == 0) {
    ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
    ORVIK_TRY_ASSIGN(ValueNodeRef column, deserialize<ValueNodeRef>(std::move(payload)));
    return ColumnMappingSource(mapping_source::ByName{std::move(column)});
  }
  mapping_source::ByDataType by_type{};
  ORVIK_TRY(read_struct_variant_payload(
      std::move(access.payload), kFields,
      [&](std::size_t index, Value&& v) -> Expected<void, Error> {
        if (index == 0)
          return orvik::assign(by_type.data_type, deserialize<DataType>(std::move(v)));
        return orvik::assign(by_type.potential_sources, read_list<ValueNodeRef>(std::move(v)));
      }));
  return ColumnMappingSource(std::move(by_type));
}

// Both fields are required; the source waits in an optional because it is set inside the callback.
template <>
Expected<ColumnMapping, Error> deserialize<ColumnMapping>(Value&& value) {
  static constexpr FieldSpec kFields[] = {{"source"}, {"target_column"}};
  std::optional<ColumnMappingSource> source;
  ColumnName target;
  ORVIK_TRY(read_record(std::move(value), "ColumnMapping", kFields,
                        [&](std::size_t index, Value&& v) -> Expected<void, Error> {
                          if (index == 1)
                            return orvik::assign(target, deserialize<ColumnName>(std::move(v)));
                          ORVIK_TRY_ASSIGN(ColumnMappingSource s,
                                           deserialize<ColumnMappingSource>(std::move(v)));
                          source.emplace(std::move(s));
                          return {};
                        }));
  return ColumnMapping{std::move(*source), std::move(target)};
}

}  // namespace orvik::json
