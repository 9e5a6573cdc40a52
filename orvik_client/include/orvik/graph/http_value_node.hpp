#pragma once

#include "orvik/graph/http_params.hpp"
#include "orvik/graph/source_column.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/json/value.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// A source column served over HTTP.
struct HttpValueNode {
  HttpParams params;
  DataViewName data_view_name;
  DataType data_type;
  ColumnName column_name;

  // Always its own name: the fallback is not used.
  ColumnName column_name_or(const NodeName& /*fallback*/) const { return column_name; }
  void set_column_name(ColumnName name) { column_name = std::move(name); }

  friend bool operator==(const HttpValueNode&, const HttpValueNode&) = default;
};

// The parameters as one JSON object, keys in byte order; the request body
// writes its own "params" member with it too.
void serialize(const HttpParams& params, json::Serializer& out);
void serialize(const HttpValueNode& spec, json::Serializer& out);

}  // namespace orvik
