/*
 * Tests the JSON reading and writing of the enum-like values BinaryOperator, RoundMode and
 * WindowMapping, and of the three-flag SortOptions record. Each value is written in the compact
 * layout and compared with exact text, then written in both layouts and parsed back to an equal
 * value. Further tests pin the indented text of a record nested at depth two, list the alternative
 * input forms the reader accepts, and run a table of bad inputs, each of which must fail with one
 * exact error message.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvik/json/round_trip.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/round_mode.hpp"
#include "orvik/value/sort_options.hpp"
#include "orvik/value/window_mapping.hpp"

namespace {

using orvik::BinaryOperator;
using orvik::RoundMode;
using orvik::SortOptions;
using orvik::WindowMapping;
using orvik::json::Layout;

// Parses the text into a generic JSON value, then deserializes that value as T. ORVIK_TRY_ASSIGN
// returns the parse error early, so a syntax failure never reaches the typed reader, and both
// kinds of failure come back in the same Expected.
template <class T>
orvik::Expected<T, orvik::Error> read_text(std::string_view text) {
  ORVIK_TRY_ASSIGN(orvik::json::Value value, orvik::json::parse(text));
  return orvik::json::deserialize<T>(std::move(value));
}

// Written in both layouts, each value reads back equal.
template <class T>
void expect_round_trips(T value, std::string_view compact) {
  // The trace carries the expected compact text, so a failure inside the loop names the value that
  // broke.
  SCOPED_TRACE(std::string(compact));
  // Only the compact layout is pinned to exact text; the indented layout is checked only by
  // reading it back.
  EXPECT_EQ(orvik::json::to_json(value), compact);
  for (Layout layout : {Layout::Compact, Layout::Indented}) {
    auto again = read_text<T>(orvik::json::to_json(value, layout));
    // ASSERT ends this helper call before *again could dereference an empty result.
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_TRUE(*again == value);
  }
}

TEST(OperatorsAndOrdering, EveryValueIsWrittenByNameAndReadsBack) {
  expect_round_trips(BinaryOperator::Add, R"("Add")");
  expect_round_trips(BinaryOperator::Subtract, R"("Subtract")");
  expect_round_trips(BinaryOperator::Multiply, R"("Multiply")");
  expect_round_trips(BinaryOperator::Divide, R"("Divide")");
  expect_round_trips(RoundMode::HalfAwayFromZero, R"("HalfAwayFromZero")");
  expect_round_trips(RoundMode::HalfToEven, R"("HalfToEven")");
  expect_round_trips(WindowMapping::GroupsToRows, R"("GroupsToRows")");
  expect_round_trips(WindowMapping::Explode, R"("Explode")");
  // The three low bits of 0..7 set descending, nulls_last and maintain_order, so all eight flag
  // combinations are covered; for example, bits = 5 (binary 101) gives {true, false, true}.
  for (int bits = 0; bits < 8; ++bits) {
    SortOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    // Members appear in declaration order with no spaces, which pins the order in which the writer
    // emits them.
    expect_round_trips(options, "{\"descending\":" + flag(options.descending) +
                                    ",\"nulls_last\":" + flag(options.nulls_last) +
                                    ",\"maintain_order\":" + flag(options.maintain_order) + "}");
  }
}

// At depth 2 the opening brace gets no indent because the caller has already placed it. Members
// get depth + 1 levels of two spaces (six spaces), and the closing brace gets depth levels (four
// spaces).
TEST(OperatorsAndOrdering, SortOptionsIndentedContinueTheEnclosingDepth) {
  EXPECT_EQ(orvik::json::to_json(SortOptions{true, false, true}, Layout::Indented, 2),
            "{\n"
            "      \"descending\": true,\n"
            "      \"nulls_last\": false,\n"
            "      \"maintain_order\": true\n"
            "    }");
}

// A unit variant is also read from a single-key map with a null payload. SortOptions is also read
// from a three-element array in member order, or from an object whose members come in any order.
TEST(OperatorsAndOrdering, AcceptedAlternativeForms) {
  EXPECT_EQ(*read_text<BinaryOperator>(R"({"Divide":null})"), BinaryOperator::Divide);
  EXPECT_EQ(*read_text<RoundMode>(R"({"HalfToEven":null})"), RoundMode::HalfToEven);
  EXPECT_EQ(*read_text<WindowMapping>(R"({"Explode":null})"), WindowMapping::Explode);
  const SortOptions expected{true, false, true};
  EXPECT_EQ(*read_text<SortOptions>("[true,false,true]"), expected);
  EXPECT_EQ(
      *read_text<SortOptions>(R"({"maintain_order":true,"nulls_last":false,"descending":true})"),
      expected);
  // Members of other names are skipped unseen, whatever they hold.
  EXPECT_EQ(*read_text<SortOptions>(
                R"({"descending":true,"nulls_last":false,"maintain_order":true,"stable":[1,2]})"),
            expected);
}

// One row of the failure table: type picks which reader runs, input is the raw JSON text, and
// message is the exact error text expected, compared character for character.
struct Failure {
  const char* type;
  const char* input;
  const char* message;
};

// Member names are matched case-sensitively: "Descending" is skipped as an unknown member, so the
// failure is a missing `descending`. An array longer than three fails on its length without the
// fourth element's type being checked, as the "x" row shows.
const Failure kFailures[] = {
    {"BinaryOperator", R"({"Add":0})", "invalid type: integer `0`, expected unit"},
    {"BinaryOperator", R"({"Add":"x","Divide":null})",
     "invalid value: map, expected map with a single key"},
    {"BinaryOperator", "{}", "invalid value: map, expected map with a single key"},
    {"BinaryOperator", "3", "invalid type: integer `3`, expected string or map"},
    {"BinaryOperator", "null", "invalid type: null, expected string or map"},
    {"BinaryOperator", R"(["Add"])", "invalid type: sequence, expected string or map"},
    {"BinaryOperator", R"("add")",
     "unknown variant `add`, expected one of `Add`, `Subtract`, `Multiply`, `Divide`"},
    // The name is judged before the payload is looked at.
    {"BinaryOperator", R"({"Sum":5})",
     "unknown variant `Sum`, expected one of `Add`, `Subtract`, `Multiply`, `Divide`"},
    {"RoundMode", R"("Explode")",
     "unknown variant `Explode`, expected `HalfAwayFromZero` or `HalfToEven`"},
    {"RoundMode", R"({"HalfToEven":1})", "invalid type: integer `1`, expected unit"},
    {"WindowMapping", R"("groups_to_rows")",
     "unknown variant `groups_to_rows`, expected `GroupsToRows` or `Explode`"},
    {"WindowMapping", R"({"Explode":[]})", "invalid type: sequence, expected unit"},
    {"SortOptions", "[]", "invalid length 0, expected struct SortOptions with 3 elements"},
    {"SortOptions", "[true]", "invalid length 1, expected struct SortOptions with 3 elements"},
    {"SortOptions", "[true,false,true,false]",
     "invalid length 4, expected fewer elements in array"},
    {"SortOptions", R"([true,false,true,"x"])",
     "invalid length 4, expected fewer elements in array"},
    // An element fails before the count is judged.
    {"SortOptions", "[true,1]", "invalid type: integer `1`, expected a boolean"},
    {"SortOptions", "{}", "missing field `descending`"},
    {"SortOptions", R"({"descending":true})", "missing field `nulls_last`"},
    {"SortOptions", R"({"descending":true,"nulls_last":false})", "missing field `maintain_order`"},
    {"SortOptions", R"({"Descending":true,"nulls_last":false,"maintain_order":false})",
     "missing field `descending`"},
    {"SortOptions", R"({"descending":null,"nulls_last":false,"maintain_order":false})",
     "invalid type: null, expected a boolean"},
    {"SortOptions", "null", "invalid type: null, expected struct SortOptions"},
    {"SortOptions", "5", "invalid type: integer `5`, expected struct SortOptions"},
    {"SortOptions", R"("x")", "invalid type: string \"x\", expected struct SortOptions"},
};

// On an unexpected success this returns a fixed marker string instead of touching error(), so the
// mismatch is reported as readable text.
template <class T>
std::string failure_of(std::string_view input) {
  auto read = read_text<T>(input);
  return read.has_value() ? "read without failure" : read.error().message;
}

TEST(OperatorsAndOrdering, ReadingFailures) {
  for (const Failure& c : kFailures) {
    SCOPED_TRACE(std::string(c.type) + " " + c.input);
    const std::string_view type = c.type;
    // Any type name other than the first three falls through to the SortOptions reader, so a
    // misspelt type in the table would quietly be read as SortOptions.
    std::string message = type == "BinaryOperator"  ? failure_of<BinaryOperator>(c.input)
                          : type == "RoundMode"     ? failure_of<RoundMode>(c.input)
                          : type == "WindowMapping" ? failure_of<WindowMapping>(c.input)
                                                    : failure_of<SortOptions>(c.input);
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
