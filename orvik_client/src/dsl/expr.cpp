/*
 * Builds expression nodes for the query DSL: each function wraps its operands in one node variant
 * and returns it as an Expression. The variants are a column reference, a window (Over), coalesce,
 * string concatenation with a separator, a min aggregate and a rank. Operands passed by value are
 * moved into ExpressionPtr through share, so the caller's expression becomes a child of the new
 * node. Coalesce and concat_with_sep put the receiver first in their operand list through
 * self_then.
 */
#include "orvik/dsl/expr.hpp"

#include <utility>

#include "orvik/value/agg_expression.hpp"
#include "orvik/value/math_fn.hpp"
#include "orvik/value/predicate_value.hpp"

namespace orvik::dsl::expr {

Expression col(std::string_view name) {
  return Expression(
      PredicateValue(PredicateValue::Node{ValueNodeRef(NodeName(), ColumnName(name))}));
}

Expression over_with_options(Expression self,
                             std::optional<std::vector<ExpressionPtr>> partition_by,
                             std::optional<Expression::OrderBy> order_by, WindowMapping options) {
  // Partitioning and ordering stay empty optionals when not given, and options is stored as
  // passed.
  return Expression(Expression::Over{share(std::move(self)), std::move(partition_by),
                                     std::move(order_by), options});
}

namespace {

// Order is kept: self is element 0, then the others in their given order, so coalesce(a, {b, c})
// holds [a, b, c]; the reserve makes room for the extra slot.
std::vector<ExpressionPtr> self_then(Expression self, std::vector<ExpressionPtr> others) {
  std::vector<ExpressionPtr> list;
  list.reserve(others.size() + 1);
  list.push_back(share(std::move(self)));
  for (ExpressionPtr& other : others) list.push_back(std::move(other));
  return list;
}

}  // namespace

Expression concat_with_sep(Expression self, std::string_view separator, bool ignore_nulls,
                           std::vector<ExpressionPtr> others) {
  // The separator is copied into an owned string by concat_expressions_with_sep, so the view need
  // not outlive the call.
  return concat_expressions_with_sep(self_then(std::move(self), std::move(others)), separator,
                                     ignore_nulls);
}

Expression coalesce(Expression self, std::vector<ExpressionPtr> others) {
  return Expression(Expression::Coalesce{self_then(std::move(self), std::move(others))});
}

Expression concat_expressions_with_sep(std::vector<ExpressionPtr> expressions,
                                       std::string_view separator, bool ignore_nulls) {
  return Expression(
      Expression::StringConcat{std::move(expressions), std::string(separator), ignore_nulls});
}

Expression min(Expression self) {
  // The false flag is stored as Min's second field as it stands.
  return Expression(AggExpression(AggExpression::Min{share(std::move(self)), false}));
}

Expression rank(Expression self, RankOptions rank_options, std::optional<std::uint64_t> seed) {
  return Expression(MathFn(MathFn::Rank{share(std::move(self)), rank_options, seed}));
}

}  // namespace orvik::dsl::expr
