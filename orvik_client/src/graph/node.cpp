/*
 * Answers questions about a node from its spec's alternative: its type name, and for the
 * source-column kinds (SQL value nodes, GraphQL array params, HTTP value nodes) the column key,
 * column text, data view, matching and hashing. `picks_hash` is built from the kind, the kind's
 * pick, the data view and the data type, which `picks_the_same` compares. `reads_hash` adds the
 * column text that `reads_the_same` also compares, and the union's readings table looks nodes up
 * by that pair. Other kinds never read or pick alike.
 */
#include "orvik/graph/node.hpp"

#include <functional>
#include <string_view>
#include <type_traits>

#include "orvik/support/hash.hpp"

namespace orvik {

// Indexed by the variant's position, so the ten names must keep NodeSpec's order of built-in
// alternatives; a GenericSpecBox is answered by its box before the table is reached.
std::string_view spec_type_name(const NodeSpec& spec) {
  static constexpr std::string_view kNames[] = {
      "SqlValueNode", "GraphQlArrayParam", "HttpValueNode", "DerivedNode", "Join",
      "Fork",         "GroupBy",           "Union",         "Table",       "Unpivot"};
  if (const auto* generic = std::get_if<GenericSpecBox>(&spec)) return (*generic)->type_name();
  return kNames[spec.index()];
}

// The column name falls back to the node's name when the spec gives none; non-source kinds have no
// key.
std::optional<SourceColumnKey> source_column_key(const Node& node) {
  return std::visit(
      [&](const auto& spec) -> std::optional<SourceColumnKey> {
        using Spec = std::decay_t<decltype(spec)>;
        if constexpr (SourceColumnKind<Spec>) {
          return SourceColumnKey{spec.column_name_or(node.name), spec.data_view_name};
        } else {
          return std::nullopt;
        }
      },
      node.spec);
}

namespace {

// What picks a source's column out of its data view, besides the column's
// name: the projection, the params, or the parameter's name and value.
bool picks_by_the_same(const SqlValueNode& a, const SqlValueNode& b) {
  return a.sql_projection == b.sql_projection;
}
bool picks_by_the_same(const GraphQlArrayParam& a, const GraphQlArrayParam& b) {
  return a.param_name == b.param_name && a.value == b.value;
}
bool picks_by_the_same(const HttpValueNode& a, const HttpValueNode& b) {
  return a.params == b.params;
}

// Whether `a` and `b` pick the same thing, and (`same_column`) under one
// column name.
bool read_alike(const Node& a, const Node& b, bool same_column) {
  // Different alternatives never match, and after this check the std::get below always finds the
  // held alternative.
  if (a.spec.index() != b.spec.index()) return false;
  return std::visit(
      [&](const auto& first) {
        using Spec = std::decay_t<decltype(first)>;
        // Non-source kinds never read alike, not even a node compared with itself.
        if constexpr (SourceColumnKind<Spec>) {
          const Spec& second = std::get<Spec>(b.spec);
          return first.data_view_name == second.data_view_name &&
                 first.data_type == second.data_type && picks_by_the_same(first, second) &&
                 (!same_column || first.column_name_or(a.name) == second.column_name_or(b.name));
        } else {
          return false;
        }
      },
      a.spec);
}

}  // namespace

// Same pick, data view and data type, and the same column name after falling back to the node's
// name.
bool reads_the_same(const Node& a, const Node& b) {
  return read_alike(a, b, true);
}

// Like reads_the_same but ignoring the column name: two SQL nodes with one projection, data view
// and type that name columns "a" and "b" pick the same but do not read the same.
bool picks_the_same(const Node& a, const Node& b) {
  return read_alike(a, b, false);
}

// Returns a reference into the spec or the node, so it lives only as long as `source`. HTTP nodes
// always carry a column name; the other source kinds fall back to the node's name, and non-source
// kinds give the node's name.
const detail::SharedText& source_column_text(const Node& source) {
  return std::visit(
      [&](const auto& spec) -> const detail::SharedText& {
        using Spec = std::decay_t<decltype(spec)>;
        if constexpr (std::is_same_v<Spec, HttpValueNode>) {
          return spec.column_name.shared_text();
        } else if constexpr (SourceColumnKind<Spec>) {
          return spec.column_name ? spec.column_name->shared_text() : source.name.shared_text();
        } else {
          return source.name.shared_text();
        }
      },
      source.spec);
}

const DataViewName& source_data_view(const Node& source) {
  // A function-local static, so that kinds with no data view can still return a reference.
  static const DataViewName kNone;
  return std::visit(
      [&](const auto& spec) -> const DataViewName& {
        if constexpr (SourceColumnKind<std::decay_t<decltype(spec)>>) {
          return spec.data_view_name;
        } else {
          return kNone;
        }
      },
      source.spec);
}

namespace {

std::size_t pick_hash(const SqlValueNode& spec) {
  return std::hash<std::string_view>()(spec.sql_projection);
}
std::size_t pick_hash(const GraphQlArrayParam& spec) {
  return combine_hash(std::hash<std::string_view>()(spec.param_name),
                      std::hash<std::string_view>()(spec.value));
}
std::size_t pick_hash(const HttpValueNode& spec) {
  return spec.params.hash();
}

}  // namespace

// The column name is left out, matching picks_the_same; non-source kinds give 0.
std::size_t picks_hash(const Node& source) {
  return std::visit(
      [&](const auto& spec) -> std::size_t {
        using Spec = std::decay_t<decltype(spec)>;
        if constexpr (SourceColumnKind<Spec>) {
          std::size_t hash = combine_hash(source.spec.index(), pick_hash(spec));
          hash = combine_hash(hash, std::hash<DataViewName>()(spec.data_view_name));
          return combine_hash(hash, static_cast<std::size_t>(spec.data_type));
        } else {
          return 0;
        }
      },
      source.spec);
}

// Adds the column text to picks_hash; the union's readings table is keyed by this hash and matched
// with reads_the_same.
std::size_t reads_hash(const Node& source) {
  return reads_hash(source, picks_hash(source));
}

// For callers that already hold picks_hash(source), so it is not worked out twice.
std::size_t reads_hash(const Node& source, std::size_t picks) {
  return combine_hash(picks, source_column_text(source).hash());
}

// The three source-column kinds; is_query_source is the SQL and GraphQL subset, without HTTP.
bool is_source_column(const Node& node) {
  return is_query_source(node) || std::holds_alternative<HttpValueNode>(node.spec);
}

bool is_query_source(const Node& node) {
  return std::holds_alternative<SqlValueNode>(node.spec) ||
         std::holds_alternative<GraphQlArrayParam>(node.spec);
}

}  // namespace orvik
