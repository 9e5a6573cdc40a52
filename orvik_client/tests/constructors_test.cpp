/*
 * Tests the DSL constructors for expressions and conditions, and to_condition. It checks them two
 * ways: by the exact compact JSON they write, and by which shared pointers end up inside the lists
 * they build. kA and kB are the written forms of col("a") and col("b"), and cat joins them into
 * the expected texts, so a change to how a column is written changes every case at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvik/dsl/condition.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/value/to_condition.hpp"

namespace orvik {
namespace {

using dsl::expr::col;

constexpr std::string_view kA = R"({"Value":{"Node":"a"}})";
constexpr std::string_view kB = R"({"Value":{"Node":"b"}})";

// Concatenates the pieces in order with no separator.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

// Wraps an Int literal in a shared pointer, for constructors that take lists of pointers.
ExpressionPtr int_literal(std::int64_t value) {
  return share(Expression(PredicateValue(PredicateValue::Int{value})));
}

// A col reference is not the same value after a write and read. The text holds only the column
// name, and reading it fills the node part too, so the result is compared with
// ValueNodeRef("price") rather than with col("price").
TEST(ExprConstructors, ColumnIsAReferenceWithAnEmptyNodePart) {
  const Expression price = col("price");
  const auto& ref =
      std::get<PredicateValue::Node>(std::get<PredicateValue>(price.variant()).variant()).ref;
  EXPECT_TRUE(ref.node.empty());
  EXPECT_EQ(ref.column.view(), "price");
  EXPECT_EQ(json::to_json(price), R"({"Value":{"Node":"price"}})");
  // Read back, both parts hold the name.
  Expected<json::Value, Error> parsed = json::parse(json::to_json(price));
  ASSERT_TRUE(parsed.has_value());
  Expected<Expression, Error> back = json::deserialize<Expression>(std::move(*parsed));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == Expression(PredicateValue(PredicateValue::Node{ValueNodeRef("price")})));
}

// Each row pairs a constructor call with its exact JSON. The rows cover a null seed against a
// number, absent partition_by and order_by written as null against an empty list written as [],
// and an empty list of extra values for coalesce and concat_with_sep.
TEST(ExprConstructors, ResultsAreWrittenAsTheirVariants) {
  // The fields are descending, nulls_last and maintain_order, in that order, as the written
  // order_by in the second Over row shows: false, true, true.
  const SortOptions keep_order{false, true, true};
  struct Case {
    Expression built;
    std::string json;
  };
  const Case cases[] = {
      {dsl::expr::min(col("a")),
       cat({R"({"AggExpression":{"Min":{"input":)", kA, R"(,"propagate_nans":false}}})"})},
      {dsl::expr::rank(col("a"), RankOptions{RankMethod::Dense, false}, std::nullopt),
       cat({R"({"MathFn":{"Rank":{"input":)", kA,
            R"(,"rank_options":{"method":"Dense","descending":false},"seed":null}}})"})},
      {dsl::expr::rank(col("a"), RankOptions{RankMethod::Ordinal, true}, 7),
       cat({R"({"MathFn":{"Rank":{"input":)", kA,
            R"(,"rank_options":{"method":"Ordinal","descending":true},"seed":7}}})"})},
      {dsl::expr::over_with_options(col("a"), std::nullopt, std::nullopt,
                                    WindowMapping::GroupsToRows),
       cat({R"({"Over":{"input":)", kA,
            R"(,"partition_by":null,"order_by":null,"options":"GroupsToRows"}})"})},
      {dsl::expr::over_with_options(col("a"), std::vector{share(col("b"))},
                                    Expression::OrderBy{{share(col("a"))}, keep_order},
                                    WindowMapping::Explode),
       cat({R"({"Over":{"input":)", kA, R"(,"partition_by":[)", kB, R"(],"order_by":[[)", kA,
            R"(],{"descending":false,"nulls_last":true,"maintain_order":true}],)",
            R"("options":"Explode"}})"})},
      {dsl::expr::over_with_options(col("a"), std::vector<ExpressionPtr>{}, std::nullopt,
                                    WindowMapping::GroupsToRows),
       cat({R"({"Over":{"input":)", kA,
            R"(,"partition_by":[],"order_by":null,"options":"GroupsToRows"}})"})},
      {dsl::expr::coalesce(col("a"), {}), cat({R"({"Coalesce":[)", kA, "]}"})},
      {dsl::expr::coalesce(col("a"), {share(col("b")), int_literal(0)}),
       cat({R"({"Coalesce":[)", kA, ",", kB, R"(,{"Value":{"Int":0}}]})"})},
      {dsl::expr::concat_with_sep(col("a"), ".", true, {}),
       cat({R"({"StringConcat":{"expressions":[)", kA,
            R"(],"separator":".","ignore_nulls":true}})"})},
      {dsl::expr::concat_with_sep(col("a"), "", false, {share(col("b"))}),
       cat({R"({"StringConcat":{"expressions":[)", kA, ",", kB,
            R"(],"separator":"","ignore_nulls":false}})"})},
      {dsl::expr::concat_expressions_with_sep({}, "-", true),
       R"({"StringConcat":{"expressions":[],"separator":"-","ignore_nulls":true}})"},
      {dsl::expr::concat_expressions_with_sep({share(col("b")), share(col("a"))}, "/", false),
       cat({R"({"StringConcat":{"expressions":[)", kB, ",", kA,
            R"(],"separator":"/","ignore_nulls":false}})"})},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_json(c.built), c.json);
}

// The lists must hold the very pointers passed in, compared by pointer value, so copying the
// elements would make these checks fail. coalesce puts its first argument at index 0 and the given
// list after it in order.
TEST(ExprConstructors, ListsAreTakenOverWithoutCopyingTheirElements) {
  ExpressionPtr b = share(col("b"));
  ExpressionPtr c = share(col("c"));
  const Expression joined = dsl::expr::concat_expressions_with_sep({b, c}, ",", true);
  const auto& list = std::get<Expression::StringConcat>(joined.variant()).expressions;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], b);
  EXPECT_EQ(list[1], c);

  const Expression merged = dsl::expr::coalesce(col("a"), {c, b});
  const auto& merged_list = std::get<Expression::Coalesce>(merged.variant()).expressions;
  ASSERT_EQ(merged_list.size(), 3u);
  EXPECT_EQ(merged_list[1], c);
  EXPECT_EQ(merged_list[2], b);
}

// A wrapped Condition comes out as it is, so the Less still holds pointer a as its left side.
TEST(ToCondition, OnlyAWrappedConditionIsUnwrapped) {
  const std::string less = cat({R"({"Less":[)", kA, ",", kB, "]}"});
  ExpressionPtr a = share(col("a"));
  Condition wrapped_less(Condition::Less{a, share(col("b"))});
  const Condition unwrapped = to_condition(Expression(wrapped_less));
  EXPECT_EQ(json::to_json(unwrapped), less);
  EXPECT_EQ(std::get<Condition::Less>(unwrapped.variant()).left, a);

  // Any other expression becomes Equals(expression, true, false), a plain column included.
  EXPECT_EQ(json::to_json(to_condition(col("a"))),
            cat({R"({"Equals":[)", kA, R"(,{"Value":{"Bool":true}},false]})"}));
  // A false literal is compared with true, not turned into the constant False.
  EXPECT_EQ(json::to_json(to_condition(Expression(PredicateValue(PredicateValue::Bool{false})))),
            R"({"Equals":[{"Value":{"Bool":false}},{"Value":{"Bool":true}},false]})");
  // A wrapped False constant is unwrapped and stays the constant.
  EXPECT_EQ(json::to_json(to_condition(Expression(Condition(Condition::False{})))), R"("False")");
}

// to_list turns one Condition into a one-element pointer list, which is the shape Or and And take.
TEST(ConditionConstructors, OneConditionBecomesAListOfOne) {
  std::vector<ConditionPtr> list = dsl::condition::to_list(Condition(Condition::True{}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(*list[0] == Condition(Condition::True{}));
  EXPECT_EQ(json::to_json(Condition(Condition::Or{std::move(list)})), R"({"Or":["True"]})");
}

}  // namespace
}  // namespace orvik
