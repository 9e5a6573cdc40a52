/*
 * Writes the column-source node specs (SQL projection, GraphQL array parameter, HTTP value) as
 * records through json::Serializer. Each record is opened by begin_spec, which writes the "type"
 * tag as an extra first field, so the count passed is the number of fields written after the tag.
 * HttpParams is written as a map from each key to its JSON value.
 */
#include "orvik/graph/graphql_array_param.hpp"
#include "orvik/graph/http_value_node.hpp"
#include "orvik/graph/sql_value_node.hpp"
#include "orvik/json/writer.hpp"
#include "spec_writing.hpp"

namespace orvik {

using graph_detail::begin_spec;
using graph_detail::write_optional;

void serialize(const SqlValueNode& spec, json::Serializer& out) {
  // Four fields follow the tag, so the record is opened with five.
  begin_spec(out, "SqlValueNode", 4);
  out.field("sql_projection");
  out.string(spec.sql_projection);
  out.field("data_view_name");
  serialize(spec.data_view_name, out);
  out.field("data_type");
  serialize(spec.data_type, out);
  out.field("column_name");
  // write_optional writes none when column_name is absent, and the value otherwise.
  write_optional(spec.column_name, out);
  out.end_record();
}

void serialize(const GraphQlArrayParam& spec, json::Serializer& out) {
  // Five fields follow the tag here because of the extra param_name and value strings.
  begin_spec(out, "GraphQlArrayParam", 5);
  out.field("param_name");
  out.string(spec.param_name);
  out.field("value");
  out.string(spec.value);
  out.field("data_view_name");
  serialize(spec.data_view_name, out);
  out.field("data_type");
  serialize(spec.data_type, out);
  out.field("column_name");
  write_optional(spec.column_name, out);
  out.end_record();
}

void serialize(const HttpParams& params, json::Serializer& out) {
  // The map length is given up front as params.size(), matching the one key per entry written
  // below.
  out.begin_map(params.size());
  for (const auto& [key, value] : params) {
    out.key(key);
    json::serialize(value, out);
  }
  out.end_map();
}

void serialize(const HttpValueNode& spec, json::Serializer& out) {
  begin_spec(out, "HttpValueNode", 4);
  out.field("params");
  serialize(spec.params, out);
  out.field("data_view_name");
  serialize(spec.data_view_name, out);
  out.field("data_type");
  serialize(spec.data_type, out);
  out.field("column_name");
  // Unlike the other two kinds, column_name here goes through the plain serialize overload rather
  // than write_optional.
  serialize(spec.column_name, out);
  out.end_record();
}

}  // namespace orvik
