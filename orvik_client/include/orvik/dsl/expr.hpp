#pragma once

// Shorthand constructors of expressions for the table-building DSL, the
// breakdown algorithm and the Python classes. Each is a pure function that
// checks nothing and cannot fail. The expression and every list are taken
// by value and moved into the result as they are (same elements, same
// order); texts are only read and the result holds its own copy.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "orvik/value/expression.hpp"
#include "orvik/value/rank.hpp"
#include "orvik/value/window_mapping.hpp"

namespace orvik::dsl::expr {

// A reference to the column `name` of the current table's input: the node
// part is empty, so the reference is written as the bare name.
Expression col(std::string_view name);

// `self` as a window function: Over { input: self, partition_by, order_by,
// options }.
Expression over_with_options(Expression self,
                             std::optional<std::vector<ExpressionPtr>> partition_by,
                             std::optional<Expression::OrderBy> order_by, WindowMapping options);

// StringConcat of `self` followed by `others`.
Expression concat_with_sep(Expression self, std::string_view separator, bool ignore_nulls,
                           std::vector<ExpressionPtr> others);

// Coalesce of `self` followed by `others`: never empty.
Expression coalesce(Expression self, std::vector<ExpressionPtr> others);

// StringConcat of exactly `expressions`, an empty list included.
Expression concat_expressions_with_sep(std::vector<ExpressionPtr> expressions,
                                       std::string_view separator, bool ignore_nulls);

// AggExpression Min { input: self, propagate_nans: false }.
Expression min(Expression self);

// MathFn Rank { input: self, rank_options, seed }.
Expression rank(Expression self, RankOptions rank_options, std::optional<std::uint64_t> seed);

}  // namespace orvik::dsl::expr
