/*
 * Holds the breakdown node spec and its plumbing: the column references it reads, its
 * aggregations, filter, node id separator and level operations. `walk_breakdown` serves both the
 * read-only and the changing reference walk. `debug_text` and `serialize_content` describe the
 * same fields, the first as text, the second through the JSON serializer. The readers accept each
 * record either as an object or as an array in field order, so the written field order and the
 * indices in `read_breakdown_field` and `kNames` must agree. `breakdown_node_registration` puts
 * `breakdown_from_json_value` into the registry under `kTypeName` and aborts if that fails.
 */
#include "orvik/breakdown/breakdown_node.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "orvik/breakdown/expansion.hpp"
#include "orvik/graph/node_decoder.hpp"
#include "orvik/graph/registry.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {
namespace {

// Both walks in one: a const record with a read-only visitor, or mutable
// ones; the value walks of the same constness do the rest.
template <class Record, class Visitor>
void walk_breakdown(Record& record, Visitor& visitor) {
  // The constness of `Record` picks the walk: a const record takes the read-only value walks and
  // visitor method, a mutable one the changing ones.
  constexpr bool kMut = !std::is_const_v<Record>;
  auto visit = [&](auto& part) {
    if constexpr (kMut) {
      visit_value_node_refs_mut(part, visitor);
    } else {
      visit_value_node_refs(part, visitor);
    }
  };
  // Attributes are bare references, so they go straight to the visitor rather than through a value
  // walk.
  for (auto& key : record.attributes) {
    if constexpr (kMut) {
      visitor.visit_value_node_refs_mut(key);
    } else {
      visitor.visit_value_node_refs(key);
    }
  }
  for (auto& aggregation : record.value_nodes) visit(aggregation);
  visit(record.filter);
  // Sort keys and filter conditions hold references; a Limit holds none and is passed over.
  for (auto& entry : record.level_operations) {
    if (auto* sort = std::get_if<level_op::Sort>(&entry.operation)) {
      for (auto& key : sort->keys) visit(key.by);
    } else if (auto* filter = std::get_if<level_op::Filter>(&entry.operation)) {
      visit(filter->condition);
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  // Quoting through the JSON writer escapes quotes and control characters in the text.
  out += json::to_json(json::Value(std::string(text)));
}

// Node "a" and column "b" give NodeRef(NodeName { name: "a" }, ColumnName { name: "b" }).
void append_ref(std::string& out, const ValueNodeRef& ref) {
  out += "NodeRef(NodeName { name: ";
  append_quoted(out, ref.node.view());
  out += " }, ColumnName { name: ";
  append_quoted(out, ref.column.view());
  out += " })";
}

void append_number(std::string& out, auto number) {
  // 24 characters hold any 64-bit integer in decimal (at most 20 digits and a sign); the text
  // appended ends where `to_chars` stopped.
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

// An absent value is written None, a present one Some(5).
template <class T>
void append_optional_number(std::string& out, const std::optional<T>& number) {
  if (!number) {
    out += "None";
    return;
  }
  out += "Some(";
  append_number(out, *number);
  out += ')';
}

}  // namespace

Breakdown::Breakdown(std::vector<ValueNodeRef> attributes_, std::vector<Aggregation> value_nodes_,
                     Condition filter_, std::optional<std::string> node_id_separator_,
                     std::vector<LevelOperationEntry> level_operations_)
    : attributes(std::move(attributes_)),
      value_nodes(std::move(value_nodes_)),
      filter(std::move(filter_)),
      node_id_separator(std::move(node_id_separator_)),
      level_operations(std::move(level_operations_)) {}

// Expansion into plain nodes is done by `expand_breakdown` under the given name.
Expected<std::vector<Node>, Error> Breakdown::expand_group(const NodeName& name) const {
  return expand_breakdown(*this, name);
}

// Written field by field in declaration order, references in NodeRef form, optional values as
// Some(...) or None.
std::string Breakdown::debug_text() const {
  // Value-language parts show in their JSON form: compact and exact.
  std::string out = "Breakdown { attributes: [";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ", ";
    append_ref(out, attributes[i]);
  }
  out += "], value_nodes: [";
  for (std::size_t i = 0; i < value_nodes.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::to_json(value_nodes[i]);
  }
  out += "], filter: ";
  out += json::to_json(filter);
  out += ", node_id_separator: ";
  if (node_id_separator) {
    out += "Some(";
    append_quoted(out, *node_id_separator);
    out += ')';
  } else {
    out += "None";
  }
  out += ", level_operations: [";
  for (std::size_t i = 0; i < level_operations.size(); ++i) {
    const LevelOperationEntry& entry = level_operations[i];
    if (i > 0) out += ", ";
    out += '(';
    // A range 1 to 3 shows as Some(1..3); an entry without one as None.
    if (entry.range) {
      out += "Some(";
      append_number(out, entry.range->start);
      out += "..";
      append_number(out, entry.range->end);
      out += ')';
    } else {
      out += "None";
    }
    out += ", ";
    if (const auto* sort = std::get_if<level_op::Sort>(&entry.operation)) {
      out += "Sort([";
      for (std::size_t k = 0; k < sort->keys.size(); ++k) {
        const SortBy& key = sort->keys[k];
        if (k > 0) out += ", ";
        out += "SortBy { by: ";
        out += json::to_json(key.by);
        out += key.descending ? ", descending: true" : ", descending: false";
        out += key.nulls_last ? ", nulls_last: true }" : ", nulls_last: false }";
      }
      out += "])";
    } else if (const auto* filter_op = std::get_if<level_op::Filter>(&entry.operation)) {
      out += "Filter(";
      out += json::to_json(filter_op->condition);
      out += ')';
    } else {
      // Neither Sort nor Filter, so this is read as a Limit.
      const auto& limit = std::get<level_op::Limit>(entry.operation);
      out += "Limit { offset: ";
      append_optional_number(out, limit.offset);
      out += ", limit: ";
      append_optional_number(out, limit.limit);
      out += " }";
    }
    out += ')';
  }
  out += "] }";
  return out;
}

// Both walks share `walk_breakdown`; the order is attributes, aggregations, filter, then the level
// operations.
void Breakdown::visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const {
  walk_breakdown(*this, visitor);
}

void Breakdown::visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) {
  walk_breakdown(*this, visitor);
}

// The copy duplicates every field, so the clone and the original are changed apart.
std::unique_ptr<GenericNodeSpec> Breakdown::clone_box() const {
  return std::make_unique<Breakdown>(*this);
}

// The field order here is the order the array form is read back in, so moving a field breaks
// reading of arrays.
void Breakdown::serialize_content(json::Serializer& out) const {
  out.field("attributes");
  out.begin_list(attributes.size());
  for (const ValueNodeRef& key : attributes) serialize(key, out);
  out.end_list();
  out.field("value_nodes");
  out.begin_list(value_nodes.size());
  for (const Aggregation& aggregation : value_nodes) serialize(aggregation, out);
  out.end_list();
  out.field("filter");
  serialize(filter, out);
  out.field("node_id_separator");
  if (node_id_separator) {
    out.string(*node_id_separator);
  } else {
    out.none();
  }
  out.field("level_operations");
  out.begin_list(level_operations.size());
  for (const LevelOperationEntry& entry : level_operations) serialize(entry, out);
  out.end_list();
}

// The cast is unchecked: `other` must be a Breakdown.
bool Breakdown::equals(const GenericNodeSpec& other) const {
  return *this == static_cast<const Breakdown&>(other);
}

bool operator==(const Breakdown& a, const Breakdown& b) {
  return a.attributes == b.attributes && a.value_nodes == b.value_nodes && a.filter == b.filter &&
         a.node_id_separator == b.node_id_separator && a.level_operations == b.level_operations;
}

// The indices 0, 1 and 2 written here are the positions in `kNames` of the reader; both lists must
// keep the same order.
void serialize(const LevelOperation& operation, json::Serializer& out) {
  static constexpr std::string_view kType = "LevelOperation";
  if (const auto* sort = std::get_if<level_op::Sort>(&operation)) {
    out.begin_newtype_variant(kType, 0, "Sort");
    out.begin_list(sort->keys.size());
    for (const SortBy& key : sort->keys) serialize(key, out);
    out.end_list();
    out.end_newtype_variant();
  } else if (const auto* filter = std::get_if<level_op::Filter>(&operation)) {
    out.begin_newtype_variant(kType, 1, "Filter");
    serialize(filter->condition, out);
    out.end_newtype_variant();
  } else {
    const auto& limit = std::get<level_op::Limit>(operation);
    // Written as a struct variant of two fields; an absent offset or limit is written as none.
    out.begin_struct_variant(kType, 2, "Limit", 2);
    out.field("offset");
    if (limit.offset) {
      out.i64(*limit.offset);
    } else {
      out.none();
    }
    out.field("limit");
    if (limit.limit) {
      out.u64(*limit.limit);
    } else {
      out.none();
    }
    out.end_struct_variant();
  }
}

void serialize(const LevelOperationEntry& entry, json::Serializer& out) {
  // An entry is the pair [range or none, operation], the range as a record of start and end.
  out.begin_tuple(2);
  if (entry.range) {
    out.begin_record("Range", 2);
    out.field("start");
    out.u64(entry.range->start);
    out.field("end");
    out.u64(entry.range->end);
    out.end_record();
  } else {
    out.none();
  }
  serialize(entry.operation, out);
  out.end_tuple();
}

void serialize(const Breakdown& breakdown, json::Serializer& out) {
  // The count 5 matches the five fields `serialize_content` writes.
  out.begin_record(Breakdown::kTypeName, 5);
  breakdown.serialize_content(out);
  out.end_record();
}

// The registry's factory: reads the content as a Breakdown and hands it back as a generic node
// spec.
Expected<std::unique_ptr<GenericNodeSpec>, Error> breakdown_from_json_value(json::Value&& content) {
  ORVIK_TRY_ASSIGN(Breakdown breakdown, json::deserialize<Breakdown>(std::move(content)));
  return std::unique_ptr<GenericNodeSpec>(std::make_unique<Breakdown>(std::move(breakdown)));
}

void breakdown_node_registration() {
  // A failed insert stops the program with a message, so a missing Breakdown reader is never
  // silently tolerated.
  if (!REGISTRY->insert(std::string(Breakdown::kTypeName), &breakdown_from_json_value)) {
    std::fputs("generic node registry damaged before \"Breakdown\" could be registered\n", stderr);
    std::abort();
  }
}

}  // namespace orvik

namespace orvik::json {
namespace {

// A level bound: any integer from 0 to 2^64 - 1.
Expected<std::uint64_t, Error> read_bound(Value&& value) {
  // Negative integers are refused as an invalid value, anything else that is not a non-negative
  // integer as an invalid type; -1 gives the first error, "1" the second.
  if (value.is_pos_int()) return value.as_pos_int();
  if (value.is_neg_int()) return Unexpected(invalid_value(describe(value), "usize"));
  return Unexpected(invalid_type(value, "usize"));
}

Expected<LevelRange, Error> read_range(Value&& value) {
  LevelRange range;
  if (value.is_array()) {
    Array& bounds = value.as_array();
    // Up to two elements are read before the length is checked, so a bad element is reported
    // before a wrong length; [1] reads start 1 and then fails with length 1.
    for (std::size_t i = 0; i < bounds.size() && i < 2; ++i) {
      ORVIK_TRY(orvik::assign(i == 0 ? range.start : range.end, read_bound(std::move(bounds[i]))));
    }
    if (bounds.size() < 2) return Unexpected(invalid_length(bounds.size(), "struct Range"));
    if (bounds.size() > 2)
      return Unexpected(invalid_length(bounds.size(), "fewer elements in array"));
    return range;
  }
  if (!value.is_object()) return Unexpected(invalid_type(value, "struct Range"));
  bool has_start = false;
  bool has_end = false;
  // Unknown members are refused; a repeated start or end is read again and the later value is
  // kept.
  for (Object::Member& member : value.as_object()) {
    if (member.first == "start") {
      has_start = true;
      ORVIK_TRY(orvik::assign(range.start, read_bound(std::move(member.second))));
    } else if (member.first == "end") {
      has_end = true;
      ORVIK_TRY(orvik::assign(range.end, read_bound(std::move(member.second))));
    } else {
      return Unexpected(Error{"unknown field `" + member.first + "`, expected `start` or `end`"});
    }
  }
  // Both bounds are required in the object form.
  if (!has_start) return Unexpected(missing_field("start"));
  if (!has_end) return Unexpected(missing_field("end"));
  return range;
}

Expected<LevelOperationEntry, Error> read_entry(Value&& value) {
  std::optional<LevelRange> range;
  std::optional<LevelOperation> operation;
  // Element 0 is the optional range, the other element is the operation; `operation` is filled
  // only by the callback for the second element.
  ORVIK_TRY(
      read_pair(std::move(value), [&](std::size_t index, Value&& element) -> Expected<void, Error> {
        if (index == 0)
          return orvik::assign(range, read_optional<LevelRange>(std::move(element), read_range));
        ORVIK_TRY_ASSIGN(LevelOperation read, deserialize<LevelOperation>(std::move(element)));
        operation.emplace(std::move(read));
        return {};
      }));
  return LevelOperationEntry{range, std::move(*operation)};
}

Expected<std::vector<LevelOperationEntry>, Error> read_entries(Value&& value) {
  return read_list<LevelOperationEntry>(std::move(value), read_entry);
}

// The field `index` (declaration order) of a Breakdown.
Expected<void, Error> read_breakdown_field(Breakdown& out, std::size_t index, Value&& value) {
  // Indices follow the field order of `kFields`; every index from 4 up reads the level operations.
  switch (index) {
    case 0:
      return orvik::assign(out.attributes, read_list<ValueNodeRef>(std::move(value)));
    case 1:
      return orvik::assign(out.value_nodes, read_list<Aggregation>(std::move(value)));
    case 2:
      return orvik::assign(out.filter, deserialize<Condition>(std::move(value)));
    case 3:
      return orvik::assign(out.node_id_separator,
                           read_optional<std::string>(std::move(value), read_string));
    default:
      return orvik::assign(out.level_operations, read_entries(std::move(value)));
  }
}

}  // namespace

template <>
Expected<Breakdown, Error> deserialize<Breakdown>(Value&& value) {
  // Same order as `read_breakdown_field` and as `serialize_content` writes.
  static constexpr std::string_view kFields[] = {"attributes", "value_nodes", "filter",
                                                 "node_id_separator", "level_operations"};
  Breakdown out;
  if (value.is_object()) {
    // Unknown members are skipped without error; a repeated field is read again and its later
    // value kept.
    bool seen[5] = {};
    for (Object::Member& member : value.as_object()) {
      for (std::size_t i = 0; i < 5; ++i) {
        if (kFields[i] != member.first) continue;
        seen[i] = true;
        ORVIK_TRY(read_breakdown_field(out, i, std::move(member.second)));
        break;
      }
    }
    // Only the first three fields are required; a missing separator or level operation list keeps
    // the value `out` was built with.
    for (std::size_t i = 0; i < 3; ++i) {
      if (!seen[i]) return Unexpected(missing_field(kFields[i]));
    }
    return out;
  }
  if (value.is_array()) {
    Array& elements = value.as_array();
    // At most five elements are read before the length is checked. Four elements, without the
    // level operations, are accepted; three are refused.
    for (std::size_t i = 0; i < elements.size() && i < 5; ++i) {
      ORVIK_TRY(read_breakdown_field(out, i, std::move(elements[i])));
    }
    // The level operations alone may be left out.
    if (elements.size() < 4)
      return Unexpected(invalid_length(elements.size(), "struct Breakdown with 5 elements"));
    if (elements.size() > 5)
      return Unexpected(invalid_length(elements.size(), "fewer elements in array"));
    return out;
  }
  return Unexpected(invalid_type(value, "struct Breakdown"));
}

template <>
Expected<LevelOperation, Error> deserialize<LevelOperation>(Value&& value) {
  // Position in this list is the variant index the writer uses.
  static constexpr std::string_view kNames[] = {"Sort", "Filter", "Limit"};
  static constexpr FieldSpec kLimitFields[] = {{"offset", true}, {"limit", true}};
  ORVIK_TRY_ASSIGN(VariantAccess access, read_variant(std::move(value), kNames));
  switch (access.index) {
    case 0: {
      // Sort and Filter are newtype variants: their payload is read first, then parsed.
      ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(std::vector<SortBy> keys, read_list<SortBy>(std::move(payload)));
      return LevelOperation(level_op::Sort{std::move(keys)});
    }
    case 1: {
      ORVIK_TRY_ASSIGN(Value payload, read_newtype_payload(std::move(access.payload)));
      ORVIK_TRY_ASSIGN(Condition condition, deserialize<Condition>(std::move(payload)));
      return LevelOperation(level_op::Filter{std::move(condition)});
    }
    default: {
      // Offset is read as i64 and limit as u32, each one optional, by its index in `kLimitFields`.
      level_op::Limit limit;
      ORVIK_TRY(read_struct_variant_payload(
          std::move(access.payload), kLimitFields,
          [&](std::size_t index, Value&& v) -> Expected<void, Error> {
            if (index == 0) {
              return orvik::assign(limit.offset,
                                   read_optional<std::int64_t>(std::move(v), read_i64));
            }
            return orvik::assign(limit.limit, read_optional<std::uint32_t>(std::move(v), read_u32));
          }));
      return LevelOperation(limit);
    }
  }
}

}  // namespace orvik::json
