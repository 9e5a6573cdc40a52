/*
 * Tests how Condition, Rule and RuleSet are read from JSON text and written back, and that
 * Condition equality compares structure. Each test is a list of rows handed to a testing helper. A
 * row is either a text on its own, an accepted input paired with the written text it should read
 * as, or a bad input paired with the exact error message it must fail with. Messages and texts are
 * compared in full, so any change to the reader's wording, member order or spacing shows up here.
 */
#include "orvik/value/condition.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orvik/value/expression.hpp"
#include "orvik/value/rule_set.hpp"
#include "value_cases.hpp"

namespace orvik {
namespace {

using testing::FailureCase;
using testing::ReadCase;

// The unknown-variant message ends with every Condition variant in this order. Adding, renaming or
// reordering a variant changes the expected text of the failure case built from it.
constexpr std::string_view kConditionNames =
    "expected one of `Equals`, `Less`, `LessOrEqual`, `Greater`, `GreaterOrEqual`, `Between`, "
    "`StartsWith`, `EndsWith`, `Contains`, `IsEmpty`, `True`, `False`, `And`, `Or`, `Not`";

// Every Condition variant appears at least once. The rows include empty And and Or lists, an empty
// EndsWith pattern, an escaped quote inside Contains, and a Condition wrapped as an expression
// under IsEmpty.
TEST(Condition, EveryVariantIsWrittenInBothLayoutsAndReadBackEqual) {
  static constexpr std::string_view kCases[] = {
      R"({"Equals":[@E,{"Value":{"String":"active"}},false]})",
      R"({"Equals":[@E,@E,true]})",
      R"({"Less":[@E,{"Value":{"Int":1}}]})",
      R"({"LessOrEqual":[@E,@E]})",
      R"({"Greater":[@E,@E]})",
      R"({"GreaterOrEqual":[@E,@E]})",
      R"({"Between":[@E,{"Value":{"Int":1}},{"Value":{"Int":9}}]})",
      R"({"StartsWith":[@E,"root",false]})",
      R"({"EndsWith":[@E,"",true]})",
      R"({"Contains":[@E,"a\"b",false]})",
      R"({"IsEmpty":@E})",
      R"("True")",
      R"("False")",
      R"({"And":[]})",
      R"({"And":["True",{"Less":[@E,@E]}]})",
      R"({"Or":[{"Not":"False"}]})",
      R"({"Not":{"Not":"False"}})",
      R"({"IsEmpty":{"Condition":{"Or":[]}}})",
  };
  // Each text here is already in written form, so its spacing and member order are the writer's
  // own.
  for (std::string_view text : kCases) testing::expect_round_trip<Condition>(text);
}

// True and False are also accepted as a map with a null value, both at the top and nested under
// Not. The written form is still the bare string.
TEST(Condition, OtherAcceptedFormsReadAsTheWrittenOnes) {
  static constexpr ReadCase kCases[] = {
      {R"({"True":null})", R"("True")"},
      {R"({"Not":{"False":null}})", R"({"Not":"False"})"},
  };
  for (const ReadCase& c : kCases) testing::expect_reads_as<Condition>(c.input, c.written);
}

// These cases pin down how the error kinds differ: a unit variant where a tuple or newtype one is
// needed, a wrong JSON type for the payload, and an array that is too short or too long.
TEST(Condition, ReadingFailures) {
  // Variant names are matched by exact case, so lowercase equals is unknown and the message ends
  // with the full list.
  const std::string unknown_equals = "unknown variant `equals`, " + std::string(kConditionNames);
  // An empty array reports a missing first element as null and names the variant. A short array
  // names the variant and its element count. A surplus element is reported as expecting fewer
  // elements, with no variant named.
  const FailureCase cases[] = {
      {R"({"True":false})", "invalid type: boolean `false`, expected unit"},
      {R"("equals")", unknown_equals},
      {R"("Less")", "invalid type: unit variant, expected tuple variant"},
      {R"({"Less":null})", "invalid type: null, expected tuple variant"},
      {R"({"Less":[]})", "invalid type: null, expected tuple variant Condition::Less"},
      {R"({"Less":[@E]})",
       "invalid length 1, expected tuple variant Condition::Less with 2 elements"},
      {R"({"Less":[@E,@E,@E]})", "invalid length 3, expected fewer elements in array"},
      {R"({"Less":[@E,5,@E]})", "invalid type: integer `5`, expected string or map"},
      {R"({"Equals":[@E,@E]})",
       "invalid length 2, expected tuple variant Condition::Equals with 3 elements"},
      {R"({"Equals":[@E,@E,0]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"Equals":[]})", "invalid type: null, expected tuple variant Condition::Equals"},
      {R"({"GreaterOrEqual":[@E]})",
       "invalid length 1, expected tuple variant Condition::GreaterOrEqual with 2 elements"},
      {R"({"Between":[@E,@E]})",
       "invalid length 2, expected tuple variant Condition::Between with 3 elements"},
      {R"({"StartsWith":[@E,5,false]})", "invalid type: integer `5`, expected a string"},
      {R"({"EndsWith":[@E]})",
       "invalid length 1, expected tuple variant Condition::EndsWith with 3 elements"},
      {R"({"Contains":[]})", "invalid type: null, expected tuple variant Condition::Contains"},
      {R"({"Contains":{"x":1}})", "invalid type: map, expected tuple variant"},
      {R"("IsEmpty")", "invalid type: unit variant, expected newtype variant"},
      {R"({"IsEmpty":"True"})", "unknown variant `True`, expected @X"},
      {R"({"And":{}})", "invalid type: map, expected a sequence"},
      {R"({"Or":["True",5]})", "invalid type: integer `5`, expected string or map"},
      {R"({"Not":null})", "invalid type: null, expected string or map"},
      {R"("Not")", "invalid type: unit variant, expected newtype variant"},
  };
  for (const FailureCase& c : cases) testing::expect_failure<Condition>(c.input, c.message);
}

// A Rule is read from a map in any member order, or from a three-element array in condition,
// on_match, priority order. In these cases it is always written as a map with priority last.
TEST(Rule, RecordForms) {
  // Priority must fit a signed 32-bit integer: both ends of that range round-trip here, and one
  // past either end fails below.
  testing::expect_round_trip<Rule>(R"({"condition":"True","on_match":@E,"priority":-2147483648})");
  testing::expect_round_trip<Rule>(R"({"condition":"False","on_match":@E,"priority":2147483647})");
  // A missing priority reads as null, so only condition and on_match are required in the map form.
  testing::expect_reads_as<Rule>(R"({"on_match":@E,"condition":"True"})",
                                 R"({"condition":"True","on_match":@E,"priority":null})");
  // The array form needs all three elements even when priority is null, as the two-element failure
  // below shows.
  testing::expect_reads_as<Rule>(R"(["True",@E,null])",
                                 R"({"condition":"True","on_match":@E,"priority":null})");
  testing::expect_reads_as<Rule>(R"(["True",@E,3])",
                                 R"({"condition":"True","on_match":@E,"priority":3})");
  // A float fails even when it is whole, as 1.0 shows. In the last row on_match comes first in the
  // text, so its integer error is reported and the unknown Maybe is never reached.
  static constexpr FailureCase kCases[] = {
      {R"({"condition":"True","on_match":@E,"priority":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"condition":"True","on_match":@E,"priority":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"condition":"True","on_match":@E,"priority":1.0})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"(["True",@E])", "invalid length 2, expected struct Rule with 3 elements"},
      {R"(["True",@E,null,1])", "invalid length 4, expected fewer elements in array"},
      {R"("rule")", R"(invalid type: string "rule", expected struct Rule)"},
      {R"({})", "missing field `condition`"},
      {R"({"condition":"True"})", "missing field `on_match`"},
      {R"({"priority":1,"on_match":@E})", "missing field `condition`"},
      {R"({"on_match":5,"condition":"Maybe"})",
       "invalid type: integer `5`, expected string or map"},
  };
  for (const FailureCase& c : kCases) testing::expect_failure<Rule>(c.input, c.message);
}

// A RuleSet needs both rules and default. Its array form is rules followed by default.
TEST(RuleSet, RecordForms) {
  testing::expect_round_trip<RuleSet>(R"({"rules":[],"default":@E})");
  testing::expect_round_trip<RuleSet>(
      R"({"rules":[{"condition":{"Equals":[@E,{"Value":{"String":"active"}},false]},"on_match":{"Value":{"String":"Active User"}},"priority":null},{"condition":"True","on_match":@E,"priority":1}],"default":{"Value":{"String":"Unknown"}}})");
  // Unknown members such as other are skipped together with their nested value and are not written
  // back.
  testing::expect_reads_as<RuleSet>(R"({"default":@E,"rules":[],"other":{"bad":1}})",
                                    R"({"rules":[],"default":@E})");
  testing::expect_reads_as<RuleSet>(R"([[],@E])", R"({"rules":[],"default":@E})");
  // When both members are missing, rules is the one reported, since only the first problem found
  // ends the read.
  static constexpr FailureCase kCases[] = {
      {R"({})", "missing field `rules`"},
      {R"({"rules":[]})", "missing field `default`"},
      {R"({"default":@E})", "missing field `rules`"},
      {R"([[]])", "invalid length 1, expected struct RuleSet with 2 elements"},
      {R"([[],@E,5])", "invalid length 3, expected fewer elements in array"},
      {R"({"rules":{},"default":@E})", "invalid type: map, expected a sequence"},
      {R"({"rules":[5],"default":@E})", "invalid type: integer `5`, expected struct Rule"},
      // Of two bad members, the first in the document decides.
      {R"({"default":5,"rules":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"rules":5,"default":5})", "invalid type: integer `5`, expected a sequence"},
  };
  for (const FailureCase& c : kCases) testing::expect_failure<RuleSet>(c.input, c.message);
}

// Two calls of both build two trees from fresh share calls, so the first check passes only if ==
// compares what the pointers hold. Changing one leaf column, only the list kind, or only a flag
// must make the trees unequal.
TEST(Condition, EqualityIsStructural) {
  auto column = [](std::string_view name) {
    return share(Expression(PredicateValue(PredicateValue::Node{ValueNodeRef(name)})));
  };
  auto both = [&](std::string_view a, std::string_view b) {
    return Condition(Condition::And{{share(Condition(Condition::IsEmpty{column(a)})),
                                     share(Condition(Condition::Less{column(a), column(b)}))}});
  };
  EXPECT_TRUE(both("x", "y") == both("x", "y"));
  EXPECT_FALSE(both("x", "y") == both("x", "z"));
  // An empty And and an empty Or differ in nothing but the variant.
  EXPECT_FALSE(Condition(Condition::And{}) == Condition(Condition::Or{}));
  // Only the final boolean differs between these two.
  EXPECT_FALSE(Condition(Condition::StartsWith{column("x"), "a", false}) ==
               Condition(Condition::StartsWith{column("x"), "a", true}));
}

}  // namespace
}  // namespace orvik
