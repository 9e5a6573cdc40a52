/*
 * Checks the JSON form of AggExpression and Aggregation in three ways: each written text must
 * survive a round trip, looser inputs must read as a given written text, and bad inputs must fail
 * with a message matched word for word. Case texts use the @E placeholder of value_cases.hpp, so a
 * change to any variant name or error text shows up here.
 */
#include "orvik/value/aggregation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orvik/value/agg_expression.hpp"
#include "orvik/value/expression.hpp"
#include "value_cases.hpp"

namespace orvik {
namespace {

using testing::FailureCase;
using testing::ReadCase;

// Tail of every unknown-variant message for AggExpression: the thirteen accepted names in the
// order the reader lists them.
constexpr std::string_view kAggNames =
    "expected one of `Min`, `Max`, `First`, `Last`, `Sum`, `Product`, `Count`, `Mean`, "
    "`Median`, `StandardDeviation`, `Variance`, `Len`, `NUnique`";
// The same tail for Aggregation: seven names, sharing Sum and Median with AggExpression.
constexpr std::string_view kAggregationNames =
    "expected one of `Sum`, `Avg`, `Median`, `WeightedSum`, `WeightedAvg`, `WeightedMedian`, "
    "`Unique`";

TEST(AggExpression, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  // These variants hold just an expression, so each is written as a one-key map from its name to
  // that expression.
  for (std::string_view name : {"First", "Last", "Sum", "Product", "Mean", "Median", "NUnique"}) {
    testing::expect_round_trip<AggExpression>("{\"" + std::string(name) + "\":@E}");
  }
  // The other shapes are Min and Max as maps of named fields, Count as an expression and a flag,
  // StandardDeviation and Variance as an expression and an integer, and Len as a bare string. Here
  // 255 is the top of the accepted range.
  static constexpr std::string_view kCases[] = {
      R"({"Min":{"input":@E,"propagate_nans":false}})",
      R"({"Max":{"input":@E,"propagate_nans":true}})",
      R"({"Count":[@E,false]})",
      R"({"Count":[@E,true]})",
      R"({"StandardDeviation":[@E,1]})",
      R"({"StandardDeviation":[@E,255]})",
      R"({"Variance":[@E,0]})",
      R"("Len")",
  };
  for (std::string_view text : kCases) testing::expect_round_trip<AggExpression>(text);
  // Tuple and unit forms must also survive nested under the AggExpression key of an Expression.
  testing::expect_round_trip<Expression>(
      R"({"AggExpression":{"Count":[{"Value":{"Node":"amount"}},false]}})");
  testing::expect_round_trip<Expression>(R"({"AggExpression":"Len"})");
}

TEST(AggExpression, OtherAcceptedFormsReadAsTheWrittenOnes) {
  // A null payload reads as the unit Len, and struct fields may come in any order, with unknown
  // ones such as note skipped.
  static constexpr ReadCase kCases[] = {
      {R"({"Len":null})", R"("Len")"},
      {R"({"Max":{"propagate_nans":false,"note":[1,2],"input":@E}})",
       R"({"Max":{"input":@E,"propagate_nans":false}})"},
  };
  for (const ReadCase& c : kCases) testing::expect_reads_as<AggExpression>(c.input, c.written);
}

TEST(AggExpression, ReadingFailures) {
  // Names match by exact case, so sum is unknown, and Avg is an Aggregation name only.
  const std::string unknown_sum = "unknown variant `sum`, " + std::string(kAggNames);
  const std::string unknown_avg = "unknown variant `Avg`, " + std::string(kAggNames);
  // These pin which check fires first. An empty Count array reports null rather than length zero.
  // In [5,false,true] the bad first element is reported before the extra third one. For the
  // degree, 256 and -1 are bad values while 1.0 is a bad type.
  const FailureCase cases[] = {
      {R"({"Len":0})", "invalid type: integer `0`, expected unit"},
      {R"({"Count":[@E]})",
       "invalid length 1, expected tuple variant AggExpression::Count with 2 elements"},
      {R"({"Count":[]})", "invalid type: null, expected tuple variant AggExpression::Count"},
      {R"({"Count":[@E,false,true]})", "invalid length 3, expected fewer elements in array"},
      {R"({"Count":[5,false,true]})", "invalid type: integer `5`, expected string or map"},
      {R"({"Count":null})", "invalid type: null, expected tuple variant"},
      {R"({"Count":@E})", "invalid type: map, expected tuple variant"},
      {R"("Count")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Count":[@E,0]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"StandardDeviation":[@E]})",
       "invalid length 1, expected tuple variant AggExpression::StandardDeviation with 2 elements"},
      {R"({"Variance":[]})", "invalid type: null, expected tuple variant AggExpression::Variance"},
      {R"({"StandardDeviation":[@E,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"Variance":[@E,-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"StandardDeviation":[@E,1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"Min":[@E,false]})", "invalid type: sequence, expected struct variant"},
      {R"("Min")", "invalid type: unit variant, expected struct variant"},
      {R"({"Min":{"propagate_nans":false}})", "missing field `input`"},
      {R"({"Min":{"input":@E}})", "missing field `propagate_nans`"},
      {R"({"Min":{}})", "missing field `input`"},
      {R"({"Max":{"input":@E,"propagate_nans":null}})", "invalid type: null, expected a boolean"},
      {R"("Sum")", "invalid type: unit variant, expected newtype variant"},
      {R"({"sum":@E})", unknown_sum},
      {R"({"Avg":@E})", unknown_avg},
  };
  for (const FailureCase& c : cases) testing::expect_failure<AggExpression>(c.input, c.message);
}

// A reference is written either as a bare column or as a node and column pair, and an empty column
// text is still accepted.
TEST(Aggregation, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  static constexpr std::string_view kCases[] = {
      R"({"Sum":"amount"})",
      R"({"Avg":["orders","amount"]})",
      R"({"Median":["orders",""]})",
      R"({"WeightedSum":{"value":"v","weight":"w"}})",
      R"({"WeightedAvg":{"value":["t","v"],"weight":"w"}})",
      R"({"WeightedMedian":{"value":"v","weight":["t","w"]}})",
      R"({"Unique":"id"})",
  };
  for (std::string_view text : kCases) testing::expect_round_trip<Aggregation>(text);
}

TEST(Aggregation, ReferencesFollowTheirOwnForm) {
  Expected<Aggregation, Error> sum = testing::read_text<Aggregation>(R"({"Sum":"x"})");
  ASSERT_TRUE(sum.has_value());
  // A bare column reads with its node part equal to the column, so x becomes node x, column x.
  EXPECT_EQ(sum->aggregated(), ValueNodeRef(NodeName("x"), ColumnName("x")));
  // A reference with an empty node part is written as its column alone.
  Aggregation weighted(Aggregation::WeightedAvg{ValueNodeRef(NodeName(""), ColumnName("v")),
                                                ValueNodeRef(NodeName("t"), ColumnName("w"))});
  EXPECT_EQ(json::to_json(weighted), R"({"WeightedAvg":{"value":"v","weight":["t","w"]}})");
  // aggregated() gives the value reference of a weighted variant, not its weight.
  EXPECT_EQ(weighted.aggregated().column, ColumnName("v"));
  // An unknown field is skipped, and the fields are written back in value, weight order.
  testing::expect_reads_as<Aggregation>(R"({"WeightedSum":{"weight":"w","value":"v","x":5}})",
                                        R"({"WeightedSum":{"value":"v","weight":"w"}})");
}

TEST(Aggregation, ReadingFailures) {
  const std::string unknown_min = "unknown variant `Min`, " + std::string(kAggregationNames);
  // A reference that is neither a string nor a two-element array fails with the untagged Raw
  // message. This holds both in a newtype payload and in a weight field.
  const FailureCase cases[] = {
      {R"("Sum")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Min":"x"})", unknown_min},
      {R"({"Sum":5})", "data did not match any variant of untagged enum Raw"},
      {R"({"Sum":["a","b","c"]})", "data did not match any variant of untagged enum Raw"},
      {R"({"WeightedAvg":{"weight":"w"}})", "missing field `value`"},
      {R"({"WeightedAvg":{"value":"v"}})", "missing field `weight`"},
      {R"({"WeightedAvg":["v","w"]})", "invalid type: sequence, expected struct variant"},
      {R"({"WeightedAvg":{"weight":1,"value":"v"}})",
       "data did not match any variant of untagged enum Raw"},
  };
  for (const FailureCase& c : cases) testing::expect_failure<Aggregation>(c.input, c.message);
}

}  // namespace
}  // namespace orvik
