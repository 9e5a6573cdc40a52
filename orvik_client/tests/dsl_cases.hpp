#pragma once

// Helpers for the table-building DSL tests: builders over named columns,
// current columns and value nodes as "node/column" texts with generated
// names masked, and the operations a step appended as compact JSON.

#include <cstddef>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/json/writer.hpp"

namespace orvik {

// `ok` for a builder: the placeholder stands in for a failure.
inline dsl::TableBuilder ok(Expected<dsl::TableBuilder, dsl::NameClash>&& result) {
  if (result) return std::move(result).value();
  ADD_FAILURE() << result.error().message;
  return dsl::TableBuilder::placeholder();
}

}  // namespace orvik

namespace orvik::testing {

using Texts = std::vector<std::string>;

// A builder named `name` without nodes whose table reads `columns` of the
// node "in" and has no operations.
inline dsl::TableBuilder builder_over(std::string_view name,
                                      std::initializer_list<const char*> columns,
                                      std::vector<Node> nodes = {}) {
  Table table;
  for (const char* column : columns) table.value_nodes.push_back(ref("in", column));
  return dsl::TableBuilder(std::move(nodes), std::move(table), BranchId(name));
}

// One of `from`, drawn uniformly.
template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&from)[N]) {
  return from[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

inline std::string masked(std::string_view text) {
  return mask_generated(std::string(text));
}

// "node/column" per reference, generated names masked.
inline Texts refs_text(const std::vector<ValueNodeRef>& refs) {
  Texts out;
  for (const ValueNodeRef& r : refs) {
    out.push_back(masked(std::string(r.node.view()) + "/" + r.column.str()));
  }
  return out;
}

inline Texts column_texts(const dsl::TableBuilder& builder) {
  Texts out;
  for (const ColumnName& column : builder.column_names()) out.push_back(column.str());
  return out;
}

template <class Nodes = std::span<const Node>>
Texts node_names(const Nodes& nodes) {
  Texts out;
  for (const Node& node : nodes) out.push_back(masked(node.name.view()));
  return out;
}

// The operations of the current table from `first` on, as one compact JSON
// array with generated names masked.
inline std::string ops_json(const dsl::TableBuilder& builder, std::size_t first = 0) {
  const auto& ops = builder.table().table_operations;
  std::string out = "[";
  for (std::size_t i = first; i < ops.size(); ++i) {
    if (i > first) out += ',';
    // TableOperation is a std::variant: its writer is not found by lookup.
    json::JsonWriter writer(out, json::Layout::Compact);
    orvik::serialize(ops[i], writer);
  }
  out += ']';
  return masked(out);
}

// The JSON of a pair (name, col(source)).
inline std::string pair_json(std::string_view name, std::string_view source) {
  return "[\"" + std::string(name) + "\",{\"Value\":{\"Node\":\"" + std::string(source) + "\"}}]";
}

// {"Select": [...]} of (name, col(source)) pairs.
inline std::string select_json(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::string out = "{\"Select\":[";
  bool first = true;
  for (const auto& [name, source] : pairs) {
    if (!first) out += ',';
    first = false;
    out += pair_json(name, source);
  }
  return out + "]}";
}

// {"Select": [...]} keeping each named column as itself.
inline std::string own_select_json(std::initializer_list<const char*> names) {
  std::string out = "{\"Select\":[";
  bool first = true;
  for (const char* name : names) {
    if (!first) out += ',';
    first = false;
    out += pair_json(name, name);
  }
  return out + "]}";
}

inline std::vector<ColumnName> names(std::initializer_list<const char*> texts) {
  std::vector<ColumnName> out;
  for (const char* text : texts) out.emplace_back(text);
  return out;
}

inline Expression int_lit(std::int64_t value) {
  return Expression(PredicateValue(PredicateValue::Int{value}));
}

// A reference expression to `column` of the node `node` (the sentinels
// "__LEFT__" and "__RIGHT__" included).
inline Expression ref_expr(std::string_view node, std::string_view column) {
  return col_of(node, column);
}

}  // namespace orvik::testing
