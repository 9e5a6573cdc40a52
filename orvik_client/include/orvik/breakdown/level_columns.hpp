#pragma once

// The five columns that every level table of a breakdown carries, and the
// expressions that compute four of them (LEVEL_VALUE is the plain level
// number). The trees are written into node documents as they stand, so
// their exact shape is part of the output.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvik/value/expression.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// The level number n (0 for the grand total).
inline constexpr std::string_view BRK_LEVEL_VALUE = "LEVEL_VALUE";
// "totals" at level 0, else the column name of the level's last key.
inline constexpr std::string_view BRK_LEVEL_NAME = "LEVEL_NAME";
// "root", then the row's key values joined by the separator ("NULL" for a
// null value).
inline constexpr std::string_view BRK_NODE_ID = "NODE_ID";
// The NODE_ID one level up; null at level 0.
inline constexpr std::string_view BRK_PARENT_NODE_ID = "PARENT_NODE_ID";
// The value of the level's last key as text ("root" at level 0).
inline constexpr std::string_view BRK_NODE_NAME = "NODE_NAME";

// The columns the ordering of the levels adds (hierarchy_ordering.cpp): the
// row's place among its siblings, the dotted path of places from the root,
// and, while the path is made, the place of the ancestor n levels up,
// "NODE_ORDER_" followed by n.
inline constexpr std::string_view BRK_NODE_ORDER = "NODE_ORDER";
inline constexpr std::string_view BRK_NODE_ORDER_PATH = "NODE_ORDER_PATH";
inline constexpr std::string_view BRK_ANCESTOR_ORDER_PREFIX = "NODE_ORDER_";

// The separator of node identifiers when the breakdown names none.
inline constexpr std::string_view kDefaultNodeIdSeparator = ":";

// The separator a breakdown joins node identifiers with.
inline std::string_view node_id_separator_or_default(
    const std::optional<std::string>& separator) noexcept {
  return separator ? std::string_view(*separator) : kDefaultNodeIdSeparator;
}

// Each builder takes the keys in force at a level (the first n grouping
// keys; n is the span's length) and reads only their column parts.

// "totals" at level 0, else the text literal of the last key's column name.
Expression create_level_name(std::span<const ValueNodeRef> keys);

// StringConcat ["root", Coalesce[col(k_1), "NULL"], ..., Coalesce[col(k_n),
// "NULL"]] with `separator`, nulls ignored.
Expression create_node_id(std::span<const ValueNodeRef> keys, std::string_view separator);

// The node id of level n - 1 with nulls kept; at level 0 a concatenation of
// a text-typed null alone, so the value is null.
Expression create_parent(std::span<const ValueNodeRef> keys, std::string_view separator);

// "root" at level 0, else StringConcat [Coalesce[col(k_n), "NULL"], ""] with
// the empty separator: the last key's value as text.
Expression create_node_name(std::span<const ValueNodeRef> keys);

}  // namespace orvik
