#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/names.hpp"

namespace orvik {

// A reference to one column of one node. An empty `node` means a column of
// the table the reference is used in; "__LEFT__" and "__RIGHT__" mark the two
// inputs of `with_columns_from` and are resolved by the node graph.
struct ValueNodeRef {
  NodeName node;
  ColumnName column;

  ValueNodeRef() = default;
  ValueNodeRef(NodeName node_name, ColumnName column_name)
      : node(std::move(node_name)), column(std::move(column_name)) {}
  // Both parts hold `text`, each in a text of its own.
  explicit ValueNodeRef(std::string_view text) : node(text), column(text) {}

  friend bool operator==(const ValueNodeRef&, const ValueNodeRef&) = default;
  friend auto operator<=>(const ValueNodeRef&, const ValueNodeRef&) = default;
};

// One string when both parts hold the same text or the node part is empty
// (the column text), otherwise the pair [node, column]. A reference with an
// empty node therefore reads back with the column text in both parts.
void serialize(const ValueNodeRef& ref, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// A string s gives (s, s); an array of exactly two strings gives (a, b).
// Anything else fails with "data did not match any variant of untagged enum
// Raw", whatever the cause.
template <>
Expected<ValueNodeRef, Error> deserialize<ValueNodeRef>(Value&& value);

}  // namespace orvik::json

template <>
struct std::hash<orvik::ValueNodeRef> {
  std::size_t operator()(const orvik::ValueNodeRef& ref) const noexcept {
    std::size_t h = std::hash<orvik::NodeName>()(ref.node);
    // Boost's mixing step: keeps (a, b) and (b, a) apart.
    return h ^ (std::hash<orvik::ColumnName>()(ref.column) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                (h >> 2));
  }
};
