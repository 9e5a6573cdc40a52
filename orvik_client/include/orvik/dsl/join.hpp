#pragma once

// The texts that joins give a meaning to. The operations themselves are
// members of TableBuilder (join_in_place, with_columns_from_in_place).

#include <string_view>

#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik::dsl {

// Appended to a right-hand column whose name a left-hand column already has,
// when the caller gives no suffix; with_columns_from always uses it.
inline constexpr std::string_view kDefaultJoinSuffix = "_right";

// Node parts of the references that with_columns_from resolves: a column of
// the builder itself, and a column of the other builder.
inline constexpr std::string_view kLeftSentinel = "__LEFT__";
inline constexpr std::string_view kRightSentinel = "__RIGHT__";

// The first reference of `value` whose node part is one of the two texts
// above, if any. Only the columns of with_columns_from resolve them; in any
// other operation (its join keys included) such a reference would name a
// node that exists nowhere. The result points into `value`.
const ValueNodeRef* side_reference(const Expression& value);
const ValueNodeRef* side_reference(const Condition& value);

}  // namespace orvik::dsl
