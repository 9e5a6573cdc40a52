/*
 * Tests how an Expression tree is written to JSON and read back, which alternative inputs the
 * reader accepts, which message each malformed input fails with, and how equality and copying
 * behave. Most cases are JSON texts with @E, @S and @X markers, handed to the testing helpers from
 * value_cases.hpp, which do the writing, reading and comparing. The last tests build trees
 * directly and check the indented layout, the structural equality and how copies share their
 * children.
 */
#include "orvik/value/expression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "value_cases.hpp"

namespace orvik {
namespace {

using testing::expand;
using testing::FailureCase;
using testing::ReadCase;

// A column reference with an empty node name. The indented Round test below shows such a reference
// written as the bare column text "price". A named node is written as a pair instead, as in
// ["orders","price"].
ExpressionPtr column(std::string_view name) {
  return share(Expression(
      PredicateValue(PredicateValue::Node{ValueNodeRef(NodeName(""), ColumnName(name))})));
}

// A shared integer literal leaf, used as a distinguishable right operand in the equality and copy
// tests.
ExpressionPtr integer(std::int64_t value) {
  return share(Expression(PredicateValue(PredicateValue::Int{value})));
}

TEST(Expression, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  // The cases include range edges that must survive the round trip unchanged: decimals 4294967295
  // is the largest u32, and the two RowNumber offsets are the smallest and largest i64. They also
  // cover null versus [] for partition_by, empty lists, and a separator with quote, backslash and
  // newline escapes.
  static constexpr std::string_view kCases[] = {
      R"({"StringConcat":{"expressions":[@E,{"Value":{"String":"x"}}],"separator":"-","ignore_nulls":true}})",
      R"({"StringConcat":{"expressions":[],"separator":"","ignore_nulls":false}})",
      R"({"StringConcat":{"expressions":[@E],"separator":"a\"b\\c\n","ignore_nulls":false}})",
      R"({"Coalesce":[@E,{"Value":{"Int":0}}]})",
      R"({"Coalesce":[@E]})",
      R"({"Null":@E})",
      R"({"Null":{"Null":@E}})",
      R"({"BinaryExpression":{"operator":"Add","left":@E,"right":{"Value":{"Int":1}}}})",
      R"({"BinaryExpression":{"operator":"Divide","left":{"Value":{"Dec":2.5}},"right":@E}})",
      R"({"MathFn":{"Abs":@E}})",
      R"({"AggExpression":{"Sum":@E}})",
      R"({"AggExpression":"Len"})",
      R"({"Value":{"Int":5}})",
      R"({"Value":{"Node":["orders","price"]}})",
      R"({"Round":{"input":@E,"decimals":2,"round_mode":"HalfAwayFromZero"}})",
      R"({"Round":{"input":@E,"decimals":4294967295,"round_mode":"HalfToEven"}})",
      R"({"Round":{"input":@E,"decimals":0,"round_mode":"HalfToEven"}})",
      R"({"RowNumber":{"offset":-9223372036854775808}})",
      R"({"RowNumber":{"offset":9223372036854775807}})",
      R"({"Sort":{"input":@E,"sort_options":{"descending":true,"nulls_last":false,"maintain_order":true}}})",
      R"({"Over":{"input":@E,"partition_by":[@E],"order_by":[[@E],@S],"options":"GroupsToRows"}})",
      R"({"Over":{"input":@E,"partition_by":null,"order_by":null,"options":"Explode"}})",
      R"({"Over":{"input":@E,"partition_by":[],"order_by":[[],@S],"options":"Explode"}})",
      R"({"RuleSet":{"rules":[{"condition":{"Equals":[{"Value":{"Node":"status"}},{"Value":{"String":"active"}},false]},"on_match":{"Value":{"String":"Active User"}},"priority":null}],"default":{"Value":{"String":"Unknown"}}}})",
      R"({"RuleSet":{"rules":[],"default":@E}})",
      R"({"Condition":"True"})",
      R"({"Condition":{"Not":{"IsEmpty":@E}}})",
      R"({"StringFn":{"Uppercase":@E}})",
  };
  // Each text is one case. A failing case reports its own text, so the cases do not stop one
  // another.
  for (std::string_view text : kCases) testing::expect_round_trip<Expression>(text);
}

TEST(Expression, OtherAcceptedFormsReadAsTheWrittenOnes) {
  // Each pair is an accepted input and the canonical compact form it must write back as once read.
  // Enums may arrive as a map with a null payload, and SortOptions may arrive as a positional
  // three-element array.
  static constexpr ReadCase kCases[] = {
      // Optional fields may be left out; members come in any order.
      {R"({"Over":{"input":@E,"options":"GroupsToRows"}})",
       R"({"Over":{"input":@E,"partition_by":null,"order_by":null,"options":"GroupsToRows"}})"},
      {R"({"Over":{"options":{"Explode":null},"order_by":null,"input":@E}})",
       R"({"Over":{"input":@E,"partition_by":null,"order_by":null,"options":"Explode"}})"},
      {R"({"Round":{"round_mode":"HalfToEven","decimals":3,"input":@E}})",
       R"({"Round":{"input":@E,"decimals":3,"round_mode":"HalfToEven"}})"},
      // Unknown members are skipped unread, whatever they hold.
      {R"({"RowNumber":{"offset":0,"note":[1,{}]}})", R"({"RowNumber":{"offset":0}})"},
      {R"({"BinaryExpression":{"operator":{"Add":null},"Left":5,"left":@E,"right":@E}})",
       R"({"BinaryExpression":{"operator":"Add","left":@E,"right":@E}})"},
      // A repeated key keeps its later value.
      {R"({"RowNumber":{"offset":1,"offset":-5}})", R"({"RowNumber":{"offset":-5}})"},
      {R"({"Condition":{"True":null}})", R"({"Condition":"True"})"},
      {R"({"Sort":{"input":@E,"sort_options":[true,false,true]}})",
       R"({"Sort":{"input":@E,"sort_options":{"descending":true,"nulls_last":false,"maintain_order":true}}})"},
  };
  // The written form is the check, so missing optional fields are expected to read as null rather
  // than as empty lists.
  for (const ReadCase& c : kCases) testing::expect_reads_as<Expression>(c.input, c.written);
}

TEST(Expression, ReadingFailuresCarryTheFirstFailureInDocumentOrder) {
  // Members are read in document order, and the first bad one wins. With {"decimals":-1,"input":5}
  // the u32 range error comes first, and with the members swapped the bad input comes first. A
  // lone bad "decimals" is reported before the missing-field check runs.
  static constexpr FailureCase kCases[] = {
      // The enumeration frame.
      {"5", "invalid type: integer `5`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[@E]", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"Null":@E,"Value":{"Int":1}})", "invalid value: map, expected map with a single key"},
      {R"("Nope")", "unknown variant `Nope`, expected @X"},
      {R"({"round":{"input":@E,"decimals":2,"round_mode":"HalfToEven"}})",
       "unknown variant `round`, expected @X"},
      {R"("Null")", "invalid type: unit variant, expected newtype variant"},
      {R"("Over")", "invalid type: unit variant, expected struct variant"},
      {R"({"Null":null})", "invalid type: null, expected string or map"},
      {R"({"Round":null})", "invalid type: null, expected struct variant"},
      {R"({"Round":[@E,2,"HalfToEven"]})", "invalid type: sequence, expected struct variant"},
      // Coalesce.
      {R"({"Coalesce":[]})", "Expected vector to have at least one element"},
      {R"({"Null":{"Null":{"Coalesce":[]}}})", "Expected vector to have at least one element"},
      {R"({"Coalesce":@E})", "invalid type: map, expected a sequence"},
      {R"({"Coalesce":null})", "invalid type: null, expected a sequence"},
      {R"({"Coalesce":[@E,5]})", "invalid type: integer `5`, expected string or map"},
      // StringConcat.
      {R"({"StringConcat":{"expressions":[],"separator":null,"ignore_nulls":true}})",
       "invalid type: null, expected a string"},
      {R"({"StringConcat":{"expressions":[],"separator":"-"}})", "missing field `ignore_nulls`"},
      {R"({"StringConcat":{}})", "missing field `expressions`"},
      {R"({"StringConcat":{"expressions":{},"separator":"-","ignore_nulls":true}})",
       "invalid type: map, expected a sequence"},
      {R"({"StringConcat":{"expressions":[],"separator":"-","ignore_nulls":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      // BinaryExpression.
      {R"({"BinaryExpression":{}})", "missing field `operator`"},
      {R"({"BinaryExpression":{"operator":"Add","right":@E}})", "missing field `left`"},
      {R"({"BinaryExpression":{"operator":"Add","left":@E}})", "missing field `right`"},
      {R"({"BinaryExpression":{"operator":"Modulo","left":@E,"right":@E}})",
       "unknown variant `Modulo`, expected one of `Add`, `Subtract`, `Multiply`, `Divide`"},
      {R"({"BinaryExpression":{"operator":null,"left":@E,"right":@E}})",
       "invalid type: null, expected string or map"},
      // Round: integer ranges, and members read before the missing-field check.
      {R"({"Round":{"input":@E,"decimals":-1,"round_mode":"HalfToEven"}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"Round":{"input":@E,"decimals":4294967296,"round_mode":"HalfToEven"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"Round":{"input":@E,"decimals":2.0,"round_mode":"HalfToEven"}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"Round":{"input":@E,"decimals":null,"round_mode":"HalfToEven"}})",
       "invalid type: null, expected u32"},
      {R"({"Round":{"Input":@E,"decimals":2,"round_mode":"HalfToEven"}})", "missing field `input`"},
      {R"({"Round":{"decimals":-1,"input":5}})", "invalid value: integer `-1`, expected u32"},
      {R"({"Round":{"input":5,"decimals":-1}})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"Round":{"decimals":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"Round":{"input":@E,"decimals":2}})", "missing field `round_mode`"},
      {R"({"Round":{"input":@E,"decimals":2,"round_mode":"Explode"}})",
       "unknown variant `Explode`, expected `HalfAwayFromZero` or `HalfToEven`"},
      // RowNumber.
      {R"({"RowNumber":{"offset":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"RowNumber":{"offset":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"RowNumber":{"offset":"1"}})", R"(invalid type: string "1", expected i64)"},
      {R"({"RowNumber":{}})", "missing field `offset`"},
      {R"({"RowNumber":[1]})", "invalid type: sequence, expected struct variant"},
      // Sort.
      {R"({"Sort":{"input":@E}})", "missing field `sort_options`"},
      {R"({"Sort":{"sort_options":@S}})", "missing field `input`"},
      {R"({"Sort":{"input":@E,"sort_options":[true]}})",
       "invalid length 1, expected struct SortOptions with 3 elements"},
      // Over.
      {R"({"Over":{"input":@E}})", "missing field `options`"},
      {R"({"Over":{"partition_by":[]}})", "missing field `input`"},
      {R"({"Over":{"input":@E,"options":null}})", "invalid type: null, expected string or map"},
      {R"({"Over":{"input":@E,"partition_by":5,"options":"Explode"}})",
       "invalid type: integer `5`, expected a sequence"},
      {R"({"Over":{"input":@E,"order_by":[],"options":"Explode"}})",
       "invalid length 0, expected a tuple of size 2"},
      {R"({"Over":{"input":@E,"order_by":[[@E]],"options":"Explode"}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"Over":{"input":@E,"order_by":[[@E],@S,true],"options":"Explode"}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"Over":{"input":@E,"order_by":[[5],@S,true],"options":"Explode"}})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"Over":{"input":@E,"order_by":[@E,@S],"options":"Explode"}})",
       "invalid type: map, expected a sequence"},
      {R"({"Over":{"input":@E,"order_by":{"by":[@E]},"options":"Explode"}})",
       "invalid type: map, expected a tuple of size 2"},
      {R"({"Over":{"input":@E,"order_by":[[],null],"options":"Explode"}})",
       "invalid type: null, expected struct SortOptions"},
      {R"({"Over":{"options":"Rows","input":5}})",
       "unknown variant `Rows`, expected `GroupsToRows` or `Explode`"},
      {R"({"Over":{"input":@E,"options":"groups_to_rows"}})",
       "unknown variant `groups_to_rows`, expected `GroupsToRows` or `Explode`"},
      // Payloads with readers of their own fail before those readers or in them.
      {R"({"MathFn":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"MathFn":{}})", "invalid value: map, expected map with a single key"},
      {R"({"RuleSet":null})", "invalid type: null, expected struct RuleSet"},
      {R"({"Condition":"Maybe"})",
       "unknown variant `Maybe`, expected one of `Equals`, `Less`, `LessOrEqual`, `Greater`, "
       "`GreaterOrEqual`, `Between`, `StartsWith`, `EndsWith`, `Contains`, `IsEmpty`, `True`, "
       "`False`, `And`, `Or`, `Not`"},
      {R"({"Value":{"Int":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"StringFn":{"Uppercase":{"input":@E}}})", "unknown variant `input`, expected @X"},
  };
  // expect_failure compares the whole message. Any change to a reader's wording must change these
  // texts too.
  for (const FailureCase& c : kCases) testing::expect_failure<Expression>(c.input, c.message);
}

// The indented layout puts two spaces per level, one member per line, and ": " after each key. The
// reference with an empty node name is written as its bare column name.
TEST(Expression, IndentedLayoutOfRound) {
  Expression round(Expression::Round{column("price"), 2, RoundMode::HalfAwayFromZero});
  EXPECT_EQ(json::to_json(round, json::Layout::Indented),
            "{\n"
            "  \"Round\": {\n"
            "    \"input\": {\n"
            "      \"Value\": {\n"
            "        \"Node\": \"price\"\n"
            "      }\n"
            "    },\n"
            "    \"decimals\": 2,\n"
            "    \"round_mode\": \"HalfAwayFromZero\"\n"
            "  }\n"
            "}");
}

// Partition_by is present but empty here, so it must be written as an inline [] rather than as an
// opened and closed block.
TEST(Expression, IndentedLayoutNestsTheOrderingPairAndKeepsEmptyListsInline) {
  Expression over(
      Expression::Over{column("a"), std::vector<ExpressionPtr>{},
                       Expression::OrderBy{{column("b")}, SortOptions{true, false, false}},
                       WindowMapping::GroupsToRows});
  // The third argument starts the writing one level deep. The inner lines are indented by four
  // spaces, and the last brace by two. The first brace takes no indent. The order_by tuple nests
  // as a two-element array: the list of expressions first, then the SortOptions object.
  EXPECT_EQ(json::to_json(over, json::Layout::Indented, 1),
            "{\n"
            "    \"Over\": {\n"
            "      \"input\": {\n"
            "        \"Value\": {\n"
            "          \"Node\": \"a\"\n"
            "        }\n"
            "      },\n"
            "      \"partition_by\": [],\n"
            "      \"order_by\": [\n"
            "        [\n"
            "          {\n"
            "            \"Value\": {\n"
            "              \"Node\": \"b\"\n"
            "            }\n"
            "          }\n"
            "        ],\n"
            "        {\n"
            "          \"descending\": true,\n"
            "          \"nulls_last\": false,\n"
            "          \"maintain_order\": false\n"
            "        }\n"
            "      ],\n"
            "      \"options\": \"GroupsToRows\"\n"
            "    }\n"
            "  }");
}

TEST(Expression, EqualityIsStructuralAndTellsAbsentFromEmpty) {
  // The std::optional around partition_by must be compared as such. Two values with an equal
  // vector inside but different presence must not be equal.
  auto over = [](std::optional<std::vector<ExpressionPtr>> partition_by) {
    return Expression(Expression::Over{column("a"), std::move(partition_by), std::nullopt,
                                       WindowMapping::Explode});
  };
  EXPECT_TRUE(over(std::nullopt) == over(std::nullopt));
  // Absent (nullopt) and present-but-empty are different values. The JSON keeps them apart too, as
  // null versus [].
  EXPECT_FALSE(over(std::nullopt) == over(std::vector<ExpressionPtr>{}));
  // Each call builds its own column("b"). Equality holds only because children are compared by
  // content, not by pointer.
  EXPECT_TRUE(over(std::vector{column("b")}) == over(std::vector{column("b")}));
  EXPECT_FALSE(over(std::vector{column("b")}) == over(std::vector{column("c")}));

  // Separately built trees of the same shape are equal; a different leaf or
  // operator tells them apart.
  auto sum = [](BinaryOperator op, std::int64_t right) {
    // Both operands are fresh shared pointers on every call, so each comparison below tests
    // structure alone.
    return Expression(Expression::BinaryExpression{op, column("a"), integer(right)});
  };
  EXPECT_TRUE(sum(BinaryOperator::Add, 1) == sum(BinaryOperator::Add, 1));
  EXPECT_FALSE(sum(BinaryOperator::Add, 1) == sum(BinaryOperator::Add, 2));
  EXPECT_FALSE(sum(BinaryOperator::Add, 1) == sum(BinaryOperator::Subtract, 1));
  // Different variants are never equal, even when neither has a matching field to compare.
  EXPECT_FALSE(Expression(Expression::Null{column("a")}) ==
               Expression(PredicateValue(PredicateValue::Int{1})));
}

TEST(Expression, CopiesShareChildrenAndStayIndependent) {
  ExpressionPtr leaf = column("a");
  Expression original(Expression::Null{leaf});
  // Copying an Expression copies the child pointer, not the child it points to.
  Expression copy = original;
  EXPECT_EQ(copy.get_if<Expression::Null>()->input, leaf);
  // There are three owners: leaf itself, the original's input and the copy's input. This shows
  // that the copy shares the child rather than cloning it.
  EXPECT_EQ(leaf.use_count(), 3);
  // A change replaces a child in the copy; the original keeps its own.
  copy.get_if<Expression::Null>()->input = integer(7);
  EXPECT_EQ(json::to_json(original), R"({"Null":{"Value":{"Node":"a"}}})");
  EXPECT_EQ(json::to_json(copy), R"({"Null":{"Value":{"Int":7}}})");
  // The count drops from 3 to 2, because the copy no longer holds leaf.
  EXPECT_EQ(leaf.use_count(), 2);
}

TEST(Expression, NonFiniteDecimalsAreWrittenAsNullAndDoNotReadBack) {
  // A non-finite decimal, here NaN, is a value that JSON numbers cannot hold.
  Expression nan(PredicateValue(PredicateValue::Dec{std::nan("")}));
  // The writer puts null in place of the NaN instead of failing, so the output stays valid JSON.
  EXPECT_EQ(json::to_json(nan), R"({"Value":{"Dec":null}})");
  // The reader does not turn null back into NaN. Reading the Dec payload requires an f64, so this
  // round trip fails by design.
  testing::expect_failure<Expression>(json::to_json(nan), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace orvik
