/*
 * Tests debug_text and write_debug, which render values as nested struct and tuple text, with Some
 * and None for optional parts. It also tests that a copied Expression stays independent when
 * either side is rewritten. Inputs go through read, so every case first passes the JSON reader.
 * expand turns $x marks in an expected text into the rendering of a reference whose node and
 * column parts are both x. Later tests cover decimal formatting, string escaping, the multi-line
 * layout, sink failures ending the write, and copies that share name texts yet are rewritten on
 * several threads.
 */
#include "orvik/value/debug_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "orvik/dsl/expr.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {
namespace {

// Reads JSON text into a T with parse, then deserialize. A failure carries the reader's message,
// and for the second step the input text as well.
template <class T>
T read(std::string_view text) {
  Expected<json::Value, Error> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  Expected<T, Error> out = json::deserialize<T>(std::move(*value));
  EXPECT_TRUE(out.has_value()) << out.error().message << "\n" << text;
  return std::move(*out);
}

// "$a" in an expected text stands for the debug text of the column
// reference to a as the reader gives it (both parts a).
std::string expand(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A $ as the last character is copied unchanged. Otherwise the single next character is the
    // name, so "$a, $b" becomes two references, and names longer than one character cannot be
    // written this way.
    if (text[i] == '$' && i + 1 < text.size()) {
      const char c = text[++i];
      out += "Value(Node(NodeRef(NodeName { name: \"";
      out += c;
      out += "\" }, ColumnName { name: \"";
      out += c;
      out += "\" })))";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A JSON input and its expected single-line debug text, which may contain $ marks.
struct Case {
  std::string_view json;
  std::string_view debug;
};

// Record variants show their field names and tuple variants show their values by position.
// Optionals print as None, or Some around the value, as with priority 2 and n 1. A two-part Node
// reference keeps its distinct parts, and dates and times print bare, without quotes.
TEST(DebugText, ExpressionsShowEveryFieldInDeclarationOrder) {
  static constexpr Case kCases[] = {
      {R"({"StringConcat":{"expressions":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}],"separator":":","ignore_nulls":true}})",
       R"(StringConcat { expressions: [$a, $b], separator: ":", ignore_nulls: true })"},
      {R"({"Coalesce":[{"Value":{"Node":"a"}},{"Value":{"Int":0}}]})",
       "Coalesce([$a, Value(Int(0))])"},
      {R"({"Null":{"Value":{"Null":"Date"}}})", "Null(Value(Null(Date)))"},
      {R"({"BinaryExpression":{"operator":"Multiply","left":{"Value":{"Node":"a"}},"right":{"Value":{"Dec":2.5}}}})",
       "BinaryExpression { operator: Multiply, left: $a, right: Value(Dec(2.5)) }"},
      {R"({"MathFn":{"Log":{"input":{"Value":{"Node":"a"}},"base":10.0}}})",
       "MathFn(Log { input: $a, base: 10.0 })"},
      {R"({"MathFn":{"Pow":{"input":{"Value":{"Node":"a"}},"power":{"Value":{"Int":2}}}}})",
       "MathFn(Pow { input: $a, power: Value(Int(2)) })"},
      {R"({"MathFn":{"Rank":{"input":{"Value":{"Node":"a"}},"rank_options":{"method":"Dense","descending":false},"seed":null}}})",
       "MathFn(Rank { input: $a, rank_options: RankOptions { method: Dense, descending: false }, "
       "seed: None })"},
      {R"({"MathFn":{"Sqrt":{"Value":{"Node":"a"}}}})", "MathFn(Sqrt($a))"},
      {R"({"AggExpression":{"Max":{"input":{"Value":{"Node":"a"}},"propagate_nans":true}}})",
       "AggExpression(Max { input: $a, propagate_nans: true })"},
      {R"({"AggExpression":{"Count":[{"Value":{"Node":"a"}},false]}})",
       "AggExpression(Count($a, false))"},
      {R"({"AggExpression":{"StandardDeviation":[{"Value":{"Node":"a"}},1]}})",
       "AggExpression(StandardDeviation($a, 1))"},
      {R"({"AggExpression":"Len"})", "AggExpression(Len)"},
      {R"({"AggExpression":{"Mean":{"Value":{"Node":"a"}}}})", "AggExpression(Mean($a))"},
      {R"({"Value":{"Node":["orders","price"]}})",
       R"(Value(Node(NodeRef(NodeName { name: "orders" }, ColumnName { name: "price" }))))"},
      {R"({"Value":{"Date":"2024-06-19"}})", "Value(Date(2024-06-19))"},
      {R"({"Value":{"DateTime":"2024-06-19T15:22:45.5"}})",
       "Value(DateTime(2024-06-19T15:22:45.5))"},
      {R"({"Value":{"Bool":true}})", "Value(Bool(true))"},
      {R"({"Value":{"Int":-3}})", "Value(Int(-3))"},
      {R"({"Value":{"String":"root"}})", R"(Value(String("root")))"},
      {R"({"Round":{"input":{"Value":{"Node":"a"}},"decimals":2,"round_mode":"HalfToEven"}})",
       "Round { input: $a, decimals: 2, round_mode: HalfToEven }"},
      {R"({"RowNumber":{"offset":0}})", "RowNumber { offset: 0 }"},
      {R"({"Sort":{"input":{"Value":{"Node":"a"}},"sort_options":{"descending":false,"nulls_last":true,"maintain_order":false}}})",
       "Sort { input: $a, sort_options: SortOptions { descending: false, nulls_last: true, "
       "maintain_order: false } }"},
      {R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":[{"Value":{"Node":"b"}}],"order_by":[[{"Value":{"Node":"c"}}],{"descending":true,"nulls_last":false,"maintain_order":false}],"options":"GroupsToRows"}})",
       "Over { input: $a, partition_by: Some([$b]), order_by: Some(([$c], SortOptions { "
       "descending: true, nulls_last: false, maintain_order: false })), options: GroupsToRows }"},
      {R"({"Over":{"input":{"Value":{"Node":"a"}},"partition_by":null,"order_by":null,"options":"Explode"}})",
       "Over { input: $a, partition_by: None, order_by: None, options: Explode }"},
      {R"({"RuleSet":{"rules":[{"condition":{"IsEmpty":{"Value":{"Node":"a"}}},"on_match":{"Value":{"Int":1}},"priority":2}],"default":{"Value":{"Int":0}}}})",
       "RuleSet(RuleSet { rules: [Rule { condition: IsEmpty($a), on_match: Value(Int(1)), "
       "priority: Some(2) }], default: Value(Int(0)) })"},
      {R"({"RuleSet":{"rules":[],"default":{"Value":{"Int":0}}}})",
       "RuleSet(RuleSet { rules: [], default: Value(Int(0)) })"},
      {R"({"Condition":{"Equals":[{"Value":{"Node":"a"}},{"Value":{"Int":1}},false]}})",
       "Condition(Equals($a, Value(Int(1)), false))"},
      {R"({"StringFn":{"Uppercase":{"Value":{"Node":"a"}}}})", "StringFn(Uppercase($a))"},
      {R"({"StringFn":{"Zfill":{"input":{"Value":{"Node":"a"}},"len":{"Value":{"Int":5}}}}})",
       "StringFn(Zfill { input: $a, len: Value(Int(5)) })"},
      {R"({"StringFn":{"ReplaceN":{"input":{"Value":{"Node":"a"}},"pattern":{"Value":{"String":"x"}},"value":{"Value":{"String":"y"}},"literal":true,"n":1}}})",
       R"(StringFn(ReplaceN { input: $a, pattern: Value(String("x")), value: Value(String("y")), literal: true, n: Some(1) }))"},
      {R"({"StringFn":{"StripCharsEnd":{"input":{"Value":{"Node":"a"}},"chars":{"Value":{"String":" "}}}}})",
       R"(StringFn(StripCharsEnd { input: $a, chars: Value(String(" ")) }))"},
      {R"({"StringFn":{"StripSuffix":{"input":{"Value":{"Node":"a"}},"suffix":{"Value":{"String":"-"}}}}})",
       R"(StringFn(StripSuffix { input: $a, suffix: Value(String("-")) }))"},
  };
  // The JSON is attached to each failure, so the failing row can be found.
  for (const Case& c : kCases) {
    EXPECT_EQ(debug_text(read<Expression>(c.json)), expand(c.debug)) << c.json;
  }
}

// Conditions print as tuple variants, with strings quoted and booleans bare. Aggregations hold
// bare references: a single string such as v fills both parts, while a two-element array gives the
// node and the column separately.
TEST(DebugText, ConditionsAggregationsAndLeaves) {
  static constexpr Case kConditions[] = {
      {R"({"Less":[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}]})", "Less($a, $b)"},
      {R"({"Between":[{"Value":{"Node":"a"}},{"Value":{"Int":1}},{"Value":{"Int":2}}]})",
       "Between($a, Value(Int(1)), Value(Int(2)))"},
      {R"({"StartsWith":[{"Value":{"Node":"a"}},"root",false]})",
       R"(StartsWith($a, "root", false))"},
      {R"({"Contains":[{"Value":{"Node":"a"}},"x",true]})", R"(Contains($a, "x", true))"},
      {R"("True")", "True"},
      {R"({"Or":[]})", "Or([])"},
      {R"({"And":["True","False"]})", "And([True, False])"},
      {R"({"Not":{"IsEmpty":{"Value":{"Node":"a"}}}})", "Not(IsEmpty($a))"},
  };
  for (const Case& c : kConditions) {
    EXPECT_EQ(debug_text(read<Condition>(c.json)), expand(c.debug)) << c.json;
  }
  EXPECT_EQ(debug_text(read<Aggregation>(R"({"Sum":["o","p"]})")),
            R"(Sum(NodeRef(NodeName { name: "o" }, ColumnName { name: "p" })))");
  EXPECT_EQ(debug_text(read<Aggregation>(R"({"WeightedAvg":{"value":"v","weight":["o","w"]}})")),
            R"(WeightedAvg { value: NodeRef(NodeName { name: "v" }, ColumnName { name: "v" }), )"
            R"(weight: NodeRef(NodeName { name: "o" }, ColumnName { name: "w" }) })");

  // Names print as a struct with a name field, and enum values print as their bare variant name.
  EXPECT_EQ(debug_text(std::vector<NodeName>{NodeName("orders")}),
            R"([NodeName { name: "orders" }])");
  EXPECT_EQ(debug_text(DataViewName("v")), R"(DataViewName { name: "v" })");
  EXPECT_EQ(debug_text(DataType::Int), "Int");
  EXPECT_EQ(debug_text(BinaryOperator::Multiply), "Multiply");
  EXPECT_EQ(debug_text(RoundMode::HalfAwayFromZero), "HalfAwayFromZero");
  EXPECT_EQ(debug_text(WindowMapping::GroupsToRows), "GroupsToRows");
  EXPECT_EQ(debug_text(RankMethod::Dense), "Dense");
  EXPECT_EQ(debug_text(PredicateValue(PredicateValue::Null{DataType::Int})), "Null(Int)");
  // The column constructor's reference: an empty node part.
  EXPECT_EQ(debug_text(dsl::expr::col("price")),
            R"(Value(Node(NodeRef(NodeName { name: "" }, ColumnName { name: "price" }))))");
}

// Decimals print the shortest digits that read back as the same double. Values from 0.0001 up to
// below 1e16 are written plainly, and 0.00001 and 1e16 are where the exponent form begins. A whole
// value keeps .0, the sign of -0.0 survives, and NaN and the infinities print as words.
TEST(DebugText, DecimalsUseTheShortestDigitsAndExponentsOutsideTheMiddleRange) {
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {123.25, "123.25"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(debug_text(PredicateValue(PredicateValue::Dec{value})),
              "Dec(" + std::string(text) + ")");
  }
}

TEST(DebugText, TextsAreQuotedAndEscaped) {
  // The explicit length of 10 keeps the embedded NUL and the d after it, since a plain literal
  // would stop at the NUL. Quote, backslash, newline, carriage return, tab and NUL get short
  // backslash escapes.
  EXPECT_EQ(debug_text(ColumnName(std::string_view("a\"b\\c\n\r\t\0d", 10))),
            R"(ColumnName { name: "a\"b\\c\n\r\t\0d" })");
  EXPECT_EQ(debug_text(ColumnName("\x01\x7f\xc2\x85 caf\xc3\xa9 \xe2\x82\xac 'q'")),
            R"(ColumnName { name: "\u{1}\u{7f}\u{85} café € 'q'" })");
  // Bytes that are not UTF-8 stand as \x and their value.
  EXPECT_EQ(debug_text(ColumnName("a\xff")), R"(ColumnName { name: "a\xff" })");
}

// In multi-line mode each field, element and wrapped value goes on its own line, indented four
// spaces per level. Every item gets a trailing comma, the last one included, and an empty list
// stays [].
TEST(DebugText, MultiLineLayoutPutsEachPartOnALineOfItsOwn) {
  const Expression over = read<Expression>(
      R"({"Over":{"input":{"Value":{"Int":1}},"partition_by":[],"order_by":[[],)"
      R"({"descending":false,"nulls_last":false,"maintain_order":false}],"options":"GroupsToRows"}})");
  EXPECT_EQ(debug_text(over, true), R"(Over {
    input: Value(
        Int(
            1,
        ),
    ),
    partition_by: Some(
        [],
    ),
    order_by: Some(
        (
            [],
            SortOptions {
                descending: false,
                nulls_last: false,
                maintain_order: false,
            },
        ),
    ),
    options: GroupsToRows,
})");
  EXPECT_EQ(debug_text(read<Condition>(R"({"And":["True",{"Not":"False"}]})"), true), R"(And(
    [
        True,
        Not(
            False,
        ),
    ],
))");
}

// Fails at the `fail_at`-th write (1 for the first) and counts every call.
class FailingSink final : public DebugSink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  // The call is counted before the check, so fail_at 1 fails the very first write, and the failing
  // piece is never appended.
  Expected<void, Error> write(std::string_view piece) override {
    if (++calls == fail_at_) return Unexpected(Error{"sink is full"});
    text.append(piece);
    return {};
  }
  // Number of write calls made, the failing one included.
  int calls = 0;
  std::string text;

 private:
  int fail_at_;
};

TEST(DebugText, ASinkFailureEndsTheTextAndIsPassedOn) {
  // Long enough to reach the sink in several pieces.
  std::vector<ConditionPtr> many(3000, share(Condition(Condition::True{})));
  // Every case is run in both layouts, failing at the first write and at the third. The sink's own
  // message must come back unchanged, and calls must equal fail_at.
  const Condition c(Condition::And{std::move(many)});
  for (bool multiline : {false, true}) {
    for (int fail_at : {1, 3}) {
      FailingSink sink(fail_at);
      Expected<void, Error> result = write_debug(c, sink, multiline);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "sink is full");
      EXPECT_EQ(sink.calls, fail_at) << "nothing is written after the failure";
    }
  }
  // StringDebugSink gathers the whole text. With no layout argument, write_debug gives the
  // single-line form.
  StringDebugSink whole;
  EXPECT_TRUE(write_debug(Condition(Condition::Not{share(Condition(Condition::True{}))}), whole)
                  .has_value());
  EXPECT_EQ(whole.text, "Not(True)");
}

// ---- copies -------------------------------------------------------------------

TEST(Copy, ACopyWritesTheSameAndStaysIndependentOfRewrites) {
  // Every reference in this tree carries node o, inside a rule condition, an Over input and a
  // Coalesce default, so a swap changes text in each of these parts.
  const std::string text =
      R"({"RuleSet":{"rules":[{"condition":{"Less":[{"Value":{"Node":["o","a"]}},{"Value":{"Int":1}}]},)"
      R"("on_match":{"Over":{"input":{"Value":{"Node":["o","b"]}},"partition_by":null,"order_by":null,"options":"Explode"}},)"
      R"("priority":null}],"default":{"Coalesce":[{"Value":{"Node":["o","c"]}},{"Value":{"String":"x"}}]}}})";
  Expression source = read<Expression>(text);
  Expression copy = source;
  EXPECT_TRUE(copy == source);
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    EXPECT_EQ(json::to_json(copy, layout), json::to_json(source, layout));
  }
  EXPECT_EQ(debug_text(copy), debug_text(source));

  // The swapper rewrites the copy's references in place, as its changed JSON shows. The source
  // still writes its original text, so the copy holds no part of it that the rewrite could reach.
  NodeRefSwapper swapper{NodeName("t")};
  visit_value_node_refs_mut(copy, swapper);
  EXPECT_EQ(json::to_json(source), text);
  EXPECT_NE(json::to_json(copy), text);

  // And the other way round: rewriting the source leaves an earlier copy.
  Expression second = source;
  visit_value_node_refs_mut(source, swapper);
  EXPECT_EQ(json::to_json(second), text);
  // Both rewrites used the same swapper, so the rewritten source now writes exactly as the
  // rewritten copy does.
  EXPECT_EQ(json::to_json(source), json::to_json(copy));
}

// Null options, an empty And list, and Coalesce values in unsorted order must all survive a copy
// byte for byte.
TEST(Copy, AbsentPartsStayAbsentAndListsKeepTheirOrder) {
  for (
      std::string_view text :
      {R"({"Over":{"input":{"Value":{"Int":1}},"partition_by":null,"order_by":null,"options":"Explode"}})",
       R"({"Condition":{"And":[]}})",
       R"({"Coalesce":[{"Value":{"Int":3}},{"Value":{"Int":1}},{"Value":{"Int":2}}]})"}) {
    const Expression source = read<Expression>(text);
    const Expression copy = source;
    EXPECT_EQ(json::to_json(copy), text);
  }
}

// A copied reference shares the name buffers of the original rather than holding new ones, and
// still compares equal to it.
TEST(Copy, ReferencesShareTheirNameTexts) {
  const ValueNodeRef ref(NodeName("orders"), ColumnName("price"));
  const ValueNodeRef copy = ref;
  EXPECT_TRUE(copy.node.shared_text().shares_buffer_with(ref.node.shared_text()));
  EXPECT_TRUE(copy.column.shared_text().shares_buffer_with(ref.column.shared_text()));
  EXPECT_EQ(copy, ref);
}

// Four threads each copy the same const source 2000 times and rewrite every copy with their own
// node name. Since copies share name texts, a rewrite must not reach through them into the source
// or into another thread's copies.
TEST(Copy, CopiesOnManyThreadsAreRewrittenIndependently) {
  const Expression source = read<Expression>(
      R"({"BinaryExpression":{"operator":"Add","left":{"Null":{"Value":{"Node":"a"}}},)"
      R"("right":{"Coalesce":[{"Value":{"Node":"b"}},{"Value":{"Int":1}}]}}})");
  const std::string before = json::to_json(source);
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so no locking is needed.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      NodeRefSwapper swapper{NodeName("n" + std::to_string(t))};
      // Each thread works out its expected text once, from a copy made and rewritten the same way
      // as in the loop.
      const std::string expected = [&] {
        Expression e = source;
        visit_value_node_refs_mut(e, swapper);
        return json::to_json(e);
      }();
      for (int i = 0; i < 2000; ++i) {
        Expression copy = source;
        visit_value_node_refs_mut(copy, swapper);
        if (json::to_json(copy) != expected) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing the whole vector lets a failure show every thread's count; the source must also
  // still write as it did before the threads ran.
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_EQ(json::to_json(source), before);
}

}  // namespace
}  // namespace orvik
