// Writers of the node kinds other than the source columns and Table.
#include "orvik/graph/derived_node.hpp"
#include "orvik/graph/fork.hpp"
#include "orvik/graph/group_by.hpp"
#include "orvik/graph/join.hpp"
#include "orvik/graph/union.hpp"
#include "orvik/graph/unpivot.hpp"
#include "spec_writing.hpp"

namespace orvik {

using graph_detail::begin_spec;
using graph_detail::write_list;
using graph_detail::write_optional;

// In each writer, the count given to begin_spec equals the number of fields written after it (3
// here, 7 for Join, 1 for Fork). The fields follow the order of the decoder's FieldSpec tables, so
// adding a field here means changing the count and that table.
void serialize(const DerivedNode& spec, json::Serializer& out) {
  begin_spec(out, "DerivedNode", 3);
  out.field("rule_set");
  serialize(spec.rule_set, out);
  out.field("depend_on");
  write_list(spec.depend_on, out);
  out.field("column_name");
  write_optional(spec.column_name, out);
  out.end_record();
}

void serialize(const Join& spec, json::Serializer& out) {
  begin_spec(out, "Join", 7);
  out.field("left");
  serialize(spec.left, out);
  out.field("right");
  serialize(spec.right, out);
  out.field("join_mode");
  serialize(spec.join_mode, out);
  out.field("join_on");
  // Each join key goes out as a two-element tuple, left expression first, then right.
  out.begin_list(spec.join_on.size());
  for (const auto& [left, right] : spec.join_on) {
    out.begin_tuple(2);
    serialize(left, out);
    serialize(right, out);
    out.end_tuple();
  }
  out.end_list();
  out.field("suffix");
  // The suffix is a plain string, so it is written directly rather than through write_optional; an
  // absent suffix is written as none.
  if (spec.suffix) {
    out.string(*spec.suffix);
  } else {
    out.none();
  }
  out.field("left_branch_name");
  write_optional(spec.left_branch_name, out);
  out.field("right_branch_name");
  write_optional(spec.right_branch_name, out);
  out.end_record();
}

void serialize(const Fork& spec, json::Serializer& out) {
  begin_spec(out, "Fork", 1);
  out.field("value_nodes");
  write_list(spec.value_nodes, out);
  out.end_record();
}

void serialize(const GroupBy& spec, json::Serializer& out) {
  begin_spec(out, "GroupBy", 3);
  out.field("attributes");
  write_list(spec.attributes, out);
  out.field("value_nodes");
  write_list(spec.value_nodes, out);
  out.field("filter");
  serialize(spec.filter, out);
  out.end_record();
}

void serialize(const Union& spec, json::Serializer& out) {
  begin_spec(out, "Union", 2);
  out.field("inputs");
  write_list(spec.inputs, out);
  out.field("columns");
  write_optional(spec.columns, out);
  out.end_record();
}

// Index 0 is ByName and index 1 is ByDataType, the same order as the decoder's variant names.
// ByName carries the reference alone as a newtype payload.
void serialize(const ColumnMappingSource& source, json::Serializer& out) {
  constexpr std::string_view kType = "ColumnMappingSource";
  if (const auto* by_name = std::get_if<mapping_source::ByName>(&source)) {
    out.begin_newtype_variant(kType, 0, "ByName");
    serialize(by_name->column, out);
    out.end_newtype_variant();
  } else {
    // Not ByName, so the source is read as ByDataType, and its two fields are written as a struct
    // variant.
    const auto& by_type = std::get<mapping_source::ByDataType>(source);
    out.begin_struct_variant(kType, 1, "ByDataType", 2);
    out.field("data_type");
    serialize(by_type.data_type, out);
    out.field("potential_sources");
    write_list(by_type.potential_sources, out);
    out.end_struct_variant();
  }
}

// A mapping is an element of an Unpivot's list rather than a node's spec, so it opens a plain
// record named "ColumnMapping".
void serialize(const ColumnMapping& mapping, json::Serializer& out) {
  out.begin_record("ColumnMapping", 2);
  out.field("source");
  serialize(mapping.source, out);
  out.field("target_column");
  serialize(mapping.target_column, out);
  out.end_record();
}

// Six fields; the four optional column names are written as none when unset.
void serialize(const Unpivot& spec, json::Serializer& out) {
  begin_spec(out, "Unpivot", 6);
  out.field("retained_columns");
  write_list(spec.retained_columns, out);
  out.field("column_mappings");
  write_list(spec.column_mappings, out);
  out.field("write_unpivoted_column_name");
  write_optional(spec.write_unpivoted_column_name, out);
  out.field("write_unpivoted_column_type");
  write_optional(spec.write_unpivoted_column_type, out);
  out.field("attribute_index_name");
  write_optional(spec.attribute_index_name, out);
  out.field("index_name");
  write_optional(spec.index_name, out);
  out.end_record();
}

}  // namespace orvik
