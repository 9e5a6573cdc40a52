#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/agg_expression.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression_fwd.hpp"
#include "orvik/value/kind_access.hpp"
#include "orvik/value/math_fn.hpp"
#include "orvik/value/predicate_value.hpp"
#include "orvik/value/round_mode.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/sort_options.hpp"
#include "orvik/value/string_fn.hpp"
#include "orvik/value/window_mapping.hpp"

namespace orvik {

// The description of a computed column: literals and column references at
// the leaves, operations above them. The client never evaluates it; it
// builds, copies, rewrites and writes it. Children are shared immutable
// nodes (see expression_fwd.hpp), so a copy costs one level of pointers.
class Expression : public KindAccess<Expression> {
 public:
  // The texts of the expressions joined with the separator.
  struct StringConcat {
    std::vector<ExpressionPtr> expressions;
    std::string separator;
    bool ignore_nulls = false;
    friend bool operator==(const StringConcat& a, const StringConcat& b) {
      return detail::same(a.expressions, b.expressions) && a.separator == b.separator &&
             a.ignore_nulls == b.ignore_nulls;
    }
  };
  // The first non-null value, in list order. Never empty: every builder puts
  // at least one expression there and the reader refuses an empty list.
  struct Coalesce {
    std::vector<ExpressionPtr> expressions;
    friend bool operator==(const Coalesce& a, const Coalesce& b) {
      return detail::same(a.expressions, b.expressions);
    }
  };
  // The operand's values turned into null, keeping its data type.
  struct Null {
    ExpressionPtr input;
    friend bool operator==(const Null& a, const Null& b) { return detail::same(a.input, b.input); }
  };
  // Written with the member name "operator".
  struct BinaryExpression {
    BinaryOperator op = BinaryOperator::Add;
    ExpressionPtr left;
    ExpressionPtr right;
    friend bool operator==(const BinaryExpression& a, const BinaryExpression& b) {
      return a.op == b.op && detail::same(a.left, b.left) && detail::same(a.right, b.right);
    }
  };
  struct Round {
    ExpressionPtr input;
    std::uint32_t decimals = 0;
    RoundMode round_mode = RoundMode::HalfAwayFromZero;
    friend bool operator==(const Round& a, const Round& b) {
      return detail::same(a.input, b.input) && a.decimals == b.decimals &&
             a.round_mode == b.round_mode;
    }
  };
  struct RowNumber {
    std::int64_t offset = 0;
    friend bool operator==(const RowNumber&, const RowNumber&) = default;
  };
  struct Sort {
    ExpressionPtr input;
    SortOptions sort_options;
    friend bool operator==(const Sort& a, const Sort& b) {
      return detail::same(a.input, b.input) && a.sort_options == b.sort_options;
    }
  };
  // The ordering keys of a window and their sort options.
  using OrderBy = std::pair<std::vector<ExpressionPtr>, SortOptions>;
  // `input` as a window function over the partitions, ordered by the keys.
  // An empty partition list is present and differs from an absent one.
  struct Over {
    ExpressionPtr input;
    std::optional<std::vector<ExpressionPtr>> partition_by;
    std::optional<OrderBy> order_by;
    WindowMapping options = WindowMapping::GroupsToRows;
    friend bool operator==(const Over& a, const Over& b);
  };

  // Declaration order fixes the variant indices and the written names; the
  // literal or column reference is the variant "Value".
  using Variant =
      std::variant<StringConcat, Coalesce, Null, BinaryExpression, MathFn, AggExpression,
                   PredicateValue, Round, RowNumber, Sort, Over, RuleSet, Condition, StringFn>;
  static constexpr std::string_view kVariantNames[] = {
      "StringConcat",  "Coalesce", "Null",      "BinaryExpression", "MathFn",
      "AggExpression", "Value",    "Round",     "RowNumber",        "Sort",
      "Over",          "RuleSet",  "Condition", "StringFn"};

  template <detail::alternative_of<Variant> T>
  Expression(T&& kind)
      : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  Expression(const Expression&) = default;
  Expression(Expression&&) noexcept = default;
  Expression& operator=(const Expression&) = default;
  Expression& operator=(Expression&&) noexcept = default;
  // Releases arbitrarily deep trees without recursing once per level.
  ~Expression();

  // Structural; shared subtrees compare equal without being walked.
  friend bool operator==(const Expression& a, const Expression& b);

 private:
  friend class KindAccess<Expression>;
  Variant variant_;
};

void serialize(const Expression& expression, json::Serializer& out);

// Reads an expression into a new shared node: what every reader of a nested
// expression calls.
Expected<ExpressionPtr, Error> read_expression_ptr(json::Value&& value);

}  // namespace orvik

namespace orvik::json {

// The one reader of expressions, for top-level and nested ones alike. It
// consumes the value and returns the whole tree or the first failure met in
// document order, with no path added.
template <>
Expected<Expression, Error> deserialize<Expression>(Value&& value);

}  // namespace orvik::json
