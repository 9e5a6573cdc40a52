#pragma once

// Helpers for the breakdown algorithm tests: an input builder over named
// columns, breakdowns over chosen keys, and the JSON fragments of the level
// columns, written out once so that goldens stay readable.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsl_cases.hpp"
#include "graph_cases.hpp"
#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"

namespace orvik::testing {

// A builder "src" without nodes whose table reads `columns` of the node
// "in" and has no operations.
inline dsl::TableBuilder source(std::initializer_list<const char*> columns) {
  return builder_over("src", columns);
}

inline std::vector<ColumnName> column_names(std::initializer_list<const char*> texts) {
  std::vector<ColumnName> out;
  for (const char* text : texts) out.emplace_back(text);
  return out;
}

inline std::vector<ColumnName> column_names(const std::vector<std::string>& texts) {
  std::vector<ColumnName> out;
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

inline Aggregation sum_of(std::string_view column) {
  return Aggregation(Aggregation::Sum{ValueNodeRef(column)});
}

// The breakdown "sales" of `input` over `keys`, one Sum of amount, filter
// True, no level operations.
inline BreakdownBuilder sales_breakdown(dsl::TableBuilder input, std::vector<ColumnName> keys,
                                        std::optional<std::string> separator = std::nullopt,
                                        std::vector<Aggregation> aggregations = {
                                            sum_of("amount")}) {
  return breakdown(std::move(input), "sales", std::move(keys), std::move(aggregations),
                   Condition(Condition::True{}), {}, std::move(separator));
}

template <class T>
std::string json_of(const T& value) {
  return mask_generated(json::to_json(value));
}

inline std::string op_json(const TableOperation& operation) {
  std::string out;
  json::JsonWriter writer(out, json::Layout::Compact);
  orvik::serialize(operation, writer);
  return mask_generated(out);
}

// Each operation of the current table, compact, generated names masked.
inline Texts op_texts(const dsl::TableBuilder& builder) {
  Texts out;
  for (const TableOperation& operation : builder.table().table_operations) {
    out.push_back(op_json(operation));
  }
  return out;
}

// "type name" of each node, generated names masked.
template <class Nodes = std::span<const Node>>
Texts node_outline(const Nodes& nodes) {
  Texts out;
  for (const Node& node : nodes) {
    out.push_back(std::string(spec_type_name(node.spec)) + " " +
                  mask_generated(std::string(node.name.view())));
  }
  return out;
}

inline std::string node_json(const Node& node) {
  return mask_generated(
      write_node_document(std::span<const Node>(&node, 1), json::Layout::Compact));
}

// JSON fragments of expressions.
inline std::string col_json(std::string_view column) {
  return R"({"Value":{"Node":")" + std::string(column) + R"("}})";
}
inline std::string str_json(std::string_view text) {
  return R"({"Value":{"String":")" + std::string(text) + R"("}})";
}
inline std::string int_json(long long value) {
  return R"({"Value":{"Int":)" + std::to_string(value) + "}}";
}
inline std::string key_text_json(std::string_view column) {
  return R"({"Coalesce":[)" + col_json(column) + "," + str_json("NULL") + "]}";
}
inline std::string concat_json(const Texts& parts, std::string_view separator, bool ignore_nulls) {
  std::string out = R"({"StringConcat":{"expressions":[)";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  out += R"(],"separator":")" + std::string(separator) + R"(","ignore_nulls":)";
  out += ignore_nulls ? "true}}" : "false}}";
  return out;
}
// "root", then the text of each key.
inline Texts path_json(const Texts& keys) {
  Texts parts{str_json("root")};
  for (const std::string& key : keys) parts.push_back(key_text_json(key));
  return parts;
}

}  // namespace orvik::testing
