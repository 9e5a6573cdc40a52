#include "orvik/graph/node.hpp"

#include <type_traits>

namespace orvik {

std::string_view spec_type_name(const NodeSpec& spec) {
  static constexpr std::string_view kNames[] = {
      "SqlValueNode", "GraphQlArrayParam", "HttpValueNode", "DerivedNode", "Join",
      "Fork",         "GroupBy",           "Union",         "Table",       "Unpivot"};
  if (const auto* generic = std::get_if<GenericSpecBox>(&spec)) return (*generic)->type_name();
  return kNames[spec.index()];
}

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

}  // namespace orvik
