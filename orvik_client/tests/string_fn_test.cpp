/*
 * Tests the JSON reading and writing of StringFn, with texts that use @E and @X as handled by the
 * value_cases helpers. Each written form must read and write back to the same text, both on its
 * own and inside an Expression. Other accepted forms must read as their written form. Malformed
 * inputs must fail with the exact message, checked case by case.
 */
#include "orvik/value/string_fn.hpp"

#include <gtest/gtest.h>

#include "orvik/value/expression.hpp"
#include "value_cases.hpp"

namespace orvik {
namespace {

using testing::FailureCase;
using testing::ReadCase;

// Lists the nine variant names; {} marks where the name that was not recognised goes.
constexpr std::string_view kUnknown =
    "unknown variant `{}`, expected one of `Zfill`, `Uppercase`, `Lowercase`, `ReplaceN`, "
    "`StripChars`, `StripCharsEnd`, `StripCharsStart`, `StripPrefix`, `StripSuffix`";

// Replaces the first {} (two characters) with the name, e.g. "uppercase" gives "unknown variant
// `uppercase`, expected one of `Zfill`, ...".
std::string unknown(std::string_view name) {
  std::string message(kUnknown);
  return message.replace(message.find("{}"), 2, name);
}

// The n cases cover null and -9223372036854775808, the smallest i64, which must be accepted as is.
TEST(StringFn, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  static constexpr std::string_view kCases[] = {
      R"({"Zfill":{"input":@E,"len":{"Value":{"Int":8}}}})",
      R"({"Uppercase":@E})",
      R"({"Lowercase":{"StringFn":{"Uppercase":@E}}})",
      R"({"ReplaceN":{"input":@E,"pattern":{"Value":{"String":"a"}},"value":{"Value":{"String":""}},"literal":true,"n":1}})",
      R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":false,"n":null}})",
      R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":false,"n":-9223372036854775808}})",
      R"({"StripChars":{"input":@E,"chars":{"Value":{"String":" "}}}})",
      R"({"StripCharsEnd":{"input":@E,"chars":@E}})",
      R"({"StripCharsStart":{"input":@E,"chars":@E}})",
      R"({"StripPrefix":{"input":@E,"prefix":{"Value":{"String":"p-"}}}})",
      R"({"StripSuffix":{"input":@E,"suffix":@E}})",
  };
  for (std::string_view text : kCases) testing::expect_round_trip<StringFn>(text);
  // Inside an expression, as its writers put it.
  testing::expect_round_trip<Expression>(
      R"({"StringFn":{"StripSuffix":{"input":@E,"suffix":@E}}})");
}

TEST(StringFn, OtherAcceptedFormsReadAsTheWrittenOnes) {
  // A missing n reads as null. Members may come in any order, and an unknown member such as note
  // is dropped.
  static constexpr ReadCase kCases[] = {
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":true}})",
       R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":true,"n":null}})"},
      {R"({"Zfill":{"len":{"Value":{"Int":3}},"input":@E,"note":{"bad":1}}})",
       R"({"Zfill":{"input":@E,"len":{"Value":{"Int":3}}}})"},
  };
  for (const ReadCase& c : kCases) testing::expect_reads_as<StringFn>(c.input, c.written);
}

TEST(StringFn, ReadingFailures) {
  const std::string unknown_upper = unknown("uppercase");
  // Variant names are case sensitive. A bare string is refused because each variant carries data.
  // 9223372036854775808 is one past the largest i64, so it is refused.
  const FailureCase cases[] = {
      {R"("Uppercase")", "invalid type: unit variant, expected newtype variant"},
      {R"("Zfill")", "invalid type: unit variant, expected struct variant"},
      {R"("uppercase")", unknown_upper},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Uppercase":@E,"Lowercase":@E})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {R"({"Zfill":[@E,@E]})", "invalid type: sequence, expected struct variant"},
      {R"({"Uppercase":{"input":@E}})", "unknown variant `input`, expected @X"},
      {R"({"Zfill":{"input":@E}})", "missing field `len`"},
      {R"({"Zfill":{"Input":@E,"len":@E}})", "missing field `input`"},
      {R"({"StripPrefix":{"input":@E,"suffix":@E}})", "missing field `prefix`"},
      {R"({"ReplaceN":{"pattern":@E,"value":@E}})", "missing field `input`"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E}})", "missing field `literal`"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":true,"n":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":true,"n":1.0}})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":true,"n":"2"}})",
       R"(invalid type: string "2", expected i64)"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"ReplaceN":{"input":@E,"pattern":@E,"value":@E,"literal":null}})",
       "invalid type: null, expected a boolean"},
      // Members are read before the missing-field check; the first bad member decides.
      {R"({"ReplaceN":{"pattern":5,"value":@E}})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"Zfill":{"len":"x","input":5}})", "unknown variant `x`, expected @X"},
  };
  for (const FailureCase& c : cases) testing::expect_failure<StringFn>(c.input, c.message);
}

}  // namespace
}  // namespace orvik
