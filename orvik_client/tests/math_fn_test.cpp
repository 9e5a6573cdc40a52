/*
 * Tests how MathFn, RankOptions and RankMethod are read from JSON and written back to it.
 * Round-trip cases check that written text reads back equal. Reads-as cases check that other
 * accepted spellings read as the one canonical written form. Failure cases compare the whole error
 * message, and the last case shows that a non-finite Log base writes text that cannot be read
 * again.
 */
#include "orvik/value/math_fn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orvik/value/expression.hpp"
#include "orvik/value/rank.hpp"
#include "value_cases.hpp"

namespace orvik {
namespace {

using testing::FailureCase;
using testing::ReadCase;

// Every unknown-variant error for MathFn ends with this full list of accepted names, so tests
// build the expected message by appending it.
constexpr std::string_view kUnknownMathFn =
    "expected one of `Abs`, `NaturalLog`, `Exp`, `Log`, `Pow`, `Sqrt`, `Sin`, `Cos`, `Tan`, "
    "`ArcSin`, `ArcCos`, `ArcTan`, `Rank`";
// The same trailing list for RankMethod, used both inside Rank options and when a RankMethod is
// read on its own.
constexpr std::string_view kUnknownMethod =
    "expected one of `Average`, `Min`, `Max`, `Dense`, `Ordinal`, `Random`";

// Variants that take only an input are written as a one-key map. Log, Pow and Rank carry named
// fields instead.
TEST(MathFn, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  for (std::string_view name :
       {"Abs", "NaturalLog", "Exp", "Sqrt", "Sin", "Cos", "Tan", "ArcSin", "ArcCos", "ArcTan"}) {
    testing::expect_round_trip<MathFn>("{\"" + std::string(name) + "\":@E}");
  }
  // The seed cases cover null, zero and 18446744073709551615 (2^64−1, the largest u64), so the
  // full seed range must survive a round trip.
  static constexpr std::string_view kCases[] = {
      R"({"Log":{"input":@E,"base":10.0}})",
      R"({"Log":{"input":@E,"base":0.5}})",
      R"({"Pow":{"input":@E,"power":{"Value":{"Int":2}}}})",
      R"({"Rank":{"input":@E,"rank_options":{"method":"Dense","descending":false},"seed":null}})",
      R"({"Rank":{"input":@E,"rank_options":{"method":"Random","descending":true},"seed":18446744073709551615}})",
      R"({"Rank":{"input":@E,"rank_options":{"method":"Average","descending":false},"seed":0}})",
  };
  for (std::string_view text : kCases) testing::expect_round_trip<MathFn>(text);
  // Pow's power is itself an expression, and a MathFn nested in an Expression sits under the
  // "MathFn" key.
  testing::expect_round_trip<Expression>(R"({"MathFn":{"Pow":{"input":@E,"power":@E}}})");
}

TEST(MathFn, OtherAcceptedFormsReadAsTheWrittenOnes) {
  // Each pair is an accepted input and the canonical text it writes back as. An integer base 10
  // becomes 10.0 and an omitted seed becomes null. The two-element array ["Min",true] becomes
  // method Min with descending true, and fields may come in any order. A method given as
  // {"Dense":null} reads as plain "Dense".
  static constexpr ReadCase kCases[] = {
      {R"({"Log":{"input":@E,"base":10}})", R"({"Log":{"input":@E,"base":10.0}})"},
      {R"({"Rank":{"input":@E,"rank_options":{"method":"Dense","descending":false}}})",
       R"({"Rank":{"input":@E,"rank_options":{"method":"Dense","descending":false},"seed":null}})"},
      {R"({"Rank":{"seed":3,"rank_options":["Min",true],"input":@E}})",
       R"({"Rank":{"input":@E,"rank_options":{"method":"Min","descending":true},"seed":3}})"},
      {R"({"Rank":{"input":@E,"rank_options":{"method":{"Dense":null},"descending":false}}})",
       R"({"Rank":{"input":@E,"rank_options":{"method":"Dense","descending":false},"seed":null}})"},
  };
  for (const ReadCase& c : kCases) testing::expect_reads_as<MathFn>(c.input, c.written);
}

TEST(MathFn, ReadingFailures) {
  const std::string unknown_ln = "unknown variant `Ln`, " + std::string(kUnknownMathFn);
  const std::string unknown_abs = "unknown variant `abs`, " + std::string(kUnknownMathFn);
  const std::string unknown_dense = "unknown variant `dense`, " + std::string(kUnknownMethod);
  // Builds a Rank whose rank_options text is the only part that changes, so each case below breaks
  // a single thing.
  auto rank = [](std::string_view options) {
    return R"({"Rank":{"input":@E,"rank_options":)" + std::string(options) + "}}";
  };
  // The array form must have exactly two elements. Fewer reports the length against 2, more
  // reports "expected fewer elements".
  const std::string rank_short = rank(R"(["Dense"])");
  const std::string rank_empty = rank("[]");
  const std::string rank_long = rank(R"(["Dense",true,1])");
  const std::string rank_five = rank("5");
  const std::string rank_lower = rank(R"({"method":"dense","descending":false})");
  const std::string rank_payload = rank(R"({"method":{"Dense":1},"descending":false})");
  const std::string rank_no_descending = rank(R"({"method":"Min"})");
  const std::string rank_no_method = rank(R"({"descending":true})");
  // Variant names are case sensitive, and a payload-carrying variant written as a bare string is
  // rejected. Pow's power must be an expression map, not a number. A seed must be a non-negative
  // integer, so -1, 1.5 and true each fail.
  const FailureCase cases[] = {
      {R"("Abs")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Abs":null})", "invalid type: null, expected string or map"},
      {R"("Ln")", unknown_ln},
      {R"({"abs":@E})", unknown_abs},
      {R"("Log")", "invalid type: unit variant, expected struct variant"},
      {R"({"Log":[@E,10]})", "invalid type: sequence, expected struct variant"},
      {R"({"Log":{"input":@E}})", "missing field `base`"},
      {R"({"Log":{"base":2}})", "missing field `input`"},
      {R"({"Log":{"input":@E,"base":null}})", "invalid type: null, expected f64"},
      {R"({"Log":{"input":@E,"base":true}})", "invalid type: boolean `true`, expected f64"},
      {R"({"Pow":{"input":@E,"power":2}})", "invalid type: integer `2`, expected string or map"},
      {R"({"Pow":{"power":@E}})", "missing field `input`"},
      {R"({"Rank":{"input":@E,"seed":3}})", "missing field `rank_options`"},
      {R"({"Rank":{}})", "missing field `input`"},
      {R"({"Rank":{"input":@E,"rank_options":["Dense",true],"seed":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"Rank":{"input":@E,"rank_options":["Dense",true],"seed":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"Rank":{"input":@E,"rank_options":["Dense",true],"seed":true}})",
       "invalid type: boolean `true`, expected u64"},
      {rank_short, "invalid length 1, expected struct RankOptions with 2 elements"},
      {rank_empty, "invalid length 0, expected struct RankOptions with 2 elements"},
      {rank_long, "invalid length 3, expected fewer elements in array"},
      {rank_five, "invalid type: integer `5`, expected struct RankOptions"},
      {rank_lower, unknown_dense},
      {rank_payload, "invalid type: integer `1`, expected unit"},
      {rank_no_descending, "missing field `descending`"},
      {rank_no_method, "missing field `method`"},
  };
  for (const FailureCase& c : cases) testing::expect_failure<MathFn>(c.input, c.message);
}

// NaN and infinity have no JSON number form, so the base is written as null. Reading that text
// then fails because base requires an f64.
TEST(MathFn, NonFiniteBaseIsWrittenAsNullAndDoesNotReadBack) {
  ExpressionPtr input = share(Expression(PredicateValue(PredicateValue::Int{1})));
  for (double base : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::string text = json::to_json(MathFn(MathFn::Log{input, base}));
    EXPECT_EQ(text, R"({"Log":{"input":{"Value":{"Int":1}},"base":null}})");
    testing::expect_failure<MathFn>(text, "invalid type: null, expected f64");
  }
}

TEST(RankOptions, RecordAndMethodForms) {
  testing::expect_round_trip<RankOptions>(R"({"method":"Ordinal","descending":true})");
  // The unknown field "x" is ignored, and field order does not matter.
  testing::expect_reads_as<RankOptions>(R"({"descending":false,"x":[],"method":"Max"})",
                                        R"({"method":"Max","descending":false})");
  testing::expect_failure<RankOptions>("null", "invalid type: null, expected struct RankOptions");
  // In the array form the second element is descending, so it must be a boolean.
  testing::expect_failure<RankOptions>(R"(["Dense",1])",
                                       "invalid type: integer `1`, expected a boolean");
  for (std::string_view name : {"Average", "Min", "Max", "Dense", "Ordinal", "Random"}) {
    testing::expect_round_trip<RankMethod>("\"" + std::string(name) + "\"");
  }
  // A RankMethod is accepted as a string or as a map such as {"Dense":null}, so a number is
  // rejected with that expectation.
  testing::expect_failure<RankMethod>("5", "invalid type: integer `5`, expected string or map");
  testing::expect_failure<RankMethod>(R"("Sum")",
                                      "unknown variant `Sum`, " + std::string(kUnknownMethod));
}

}  // namespace
}  // namespace orvik
