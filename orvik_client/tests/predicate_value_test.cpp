/*
 * Tests reading and writing of PredicateValue, a tagged value whose variants are Null (carrying a
 * DataType), Bool, Int, Dec, String, Date, DateTime and Node, and of DataType alone. One table
 * holds a value for each written form together with its exact compact text. It drives round-trip
 * checks in both layouts, and also a recording serializer that shows the variant index and type
 * name handed to the type-independent Serializer interface. Further tables list accepted inputs
 * with their canonical rewritten form and rejected inputs with their exact error text. In those
 * messages, @V and @D are expanded by expand into the lists of variant and data type names.
 */
#include "orvik/value/predicate_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/round_trip.hpp"
#include "orvik/value/binary_operator.hpp"
#include "orvik/value/data_type.hpp"
#include "orvik/value/round_mode.hpp"
#include "orvik/value/sort_options.hpp"
#include "orvik/value/window_mapping.hpp"

namespace {

using orvik::CivilDate;
using orvik::CivilDateTime;
using orvik::ColumnName;
using orvik::DataType;
using orvik::NodeName;
using orvik::PredicateValue;
using orvik::ValueNodeRef;
using orvik::json::Layout;
using PV = PredicateValue;

// Parses first and deserializes second, so a syntax error and a type error both come back as the
// same Expected error.
template <class T>
orvik::Expected<T, orvik::Error> read_text(std::string_view text) {
  ORVIK_TRY_ASSIGN(orvik::json::Value value, orvik::json::parse(text));
  return orvik::json::deserialize<T>(std::move(value));
}

// When reading unexpectedly succeeds, this returns "read as " followed by the compact rewrite, so
// the mismatch shows which value was produced.
template <class T>
std::string failure_of(std::string_view text) {
  auto read = read_text<T>(text);
  return read.has_value() ? "read as " + orvik::json::to_json(*read) : read.error().message;
}

struct Written {
  PredicateValue value;
  const char* compact;
};

// Built at run time, since the dates and datetimes come from from_ymd and parse, whose results are
// dereferenced. Covers each DataType under Null, both int64 extremes, decimals written with a
// forced ".0" or in exponent form, a string with quote, backslash, newline and a two-byte UTF-8
// character, an empty string, a negative year, and both Node forms.
std::vector<Written> every_variant() {
  // The largest finite double must also survive writing and reading unchanged.
  const double dec_max = std::numeric_limits<double>::max();
  return {
      {PV::Null{DataType::Int}, R"({"Null":"Int"})"},
      {PV::Null{DataType::Float}, R"({"Null":"Float"})"},
      {PV::Null{DataType::String}, R"({"Null":"String"})"},
      {PV::Null{DataType::Bool}, R"({"Null":"Bool"})"},
      {PV::Null{DataType::Date}, R"({"Null":"Date"})"},
      {PV::Null{DataType::DateTime}, R"({"Null":"DateTime"})"},
      {PV::Bool{true}, R"({"Bool":true})"},
      {PV::Bool{false}, R"({"Bool":false})"},
      {PV::Int{-42}, R"({"Int":-42})"},
      {PV::Int{std::numeric_limits<std::int64_t>::min()}, R"({"Int":-9223372036854775808})"},
      {PV::Int{std::numeric_limits<std::int64_t>::max()}, R"({"Int":9223372036854775807})"},
      {PV::Dec{2.5}, R"({"Dec":2.5})"},
      {PV::Dec{2.0}, R"({"Dec":2.0})"},
      {PV::Dec{1e16}, R"({"Dec":1e16})"},
      {PV::Dec{dec_max}, R"({"Dec":1.7976931348623157e308})"},
      {PV::String{"NULL"}, R"({"String":"NULL"})"},
      {PV::String{"a\"b\\c\n\xC3\xA9"}, R"({"String":"a\"b\\c\né"})"},
      {PV::String{""}, R"({"String":""})"},
      {PV::Date{*CivilDate::from_ymd(2024, 6, 19)}, R"({"Date":"2024-06-19"})"},
      {PV::Date{*CivilDate::from_ymd(-44, 3, 15)}, R"({"Date":"-000044-03-15"})"},
      {PV::DateTime{*CivilDateTime::parse("2024-06-19T15:22:45.5")},
       R"({"DateTime":"2024-06-19T15:22:45.5"})"},
      {PV::DateTime{*CivilDateTime::parse("2024-06-19T15:22:45.000001500")},
       R"({"DateTime":"2024-06-19T15:22:45.0000015"})"},
      {PV::Node{ValueNodeRef("price")}, R"({"Node":"price"})"},
      {PV::Node{ValueNodeRef(NodeName("orders"), ColumnName("amount"))},
       R"({"Node":["orders","amount"]})"},
  };
}

// Each case checks the exact compact text, then reads back both layouts and requires equality.
TEST(PredicateValue, EveryVariantRoundTripsInBothLayouts) {
  for (const Written& c : every_variant()) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(orvik::json::to_json(c.value), c.compact);
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
      const std::string text = orvik::json::to_json(c.value, layout);
      auto again = read_text<PredicateValue>(text);
      ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << text;
      EXPECT_TRUE(*again == c.value) << text;
      // Comparing index() as well ensures the value comes back as the same variant, not merely as
      // something equal.
      EXPECT_EQ(again->index(), c.value.index());
    }
  }
}

// The payload is nested one level deeper than the "Node" key, and each array element one level
// deeper again.
TEST(PredicateValue, IndentedLayoutNestsThePayload) {
  const PredicateValue node = PV::Node{ValueNodeRef(NodeName("orders"), ColumnName("amount"))};
  EXPECT_EQ(orvik::json::to_json(node, Layout::Indented),
            "{\n"
            "  \"Node\": [\n"
            "    \"orders\",\n"
            "    \"amount\"\n"
            "  ]\n"
            "}");
  // With a starting depth of 1, the member is indented four spaces and the closing brace two,
  // while the opening brace stays unindented.
  EXPECT_EQ(orvik::json::to_json(PredicateValue(PV::Int{1}), Layout::Indented, 1),
            "{\n    \"Int\": 1\n  }");
}

// NaN and both infinities are written as null. Reading null as Dec fails, so these three values
// cannot round trip.
TEST(PredicateValue, NonFiniteDecimalsAreWrittenAsNullAndDoNotReadBack) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    const std::string text = orvik::json::to_json(PredicateValue(PV::Dec{d}));
    EXPECT_EQ(text, R"({"Dec":null})");
    EXPECT_EQ(failure_of<PredicateValue>(text), "invalid type: null, expected f64");
  }
}

// One accepted input and the compact text it must be rewritten as; the input and written texts
// differ wherever the reader normalises.
struct ReadCase {
  const char* input;
  const char* written;
};

// Inputs that read, and are written back in their canonical form.
const ReadCase kReads[] = {
    {R"({"Dec":2})", R"({"Dec":2.0})"},
    {R"({"Dec":-3})", R"({"Dec":-3.0})"},
    {R"({"Int":-9223372036854775808})", R"({"Int":-9223372036854775808})"},
    {R"({"Null":{"Float":null}})", R"({"Null":"Float"})"},
    {R"({"Date":"20240619"})", R"({"Date":"2024-06-19"})"},
    {R"({"Date":"2024-02-29"})", R"({"Date":"2024-02-29"})"},
    {R"({"Date":"+002024-01-01"})", R"({"Date":"2024-01-01"})"},
    {R"({"Date":"-000001-01-01"})", R"({"Date":"-000001-01-01"})"},
    {R"({"Date":"2024-06-19T23:59:60"})", R"({"Date":"2024-06-19"})"},
    {R"({"Date":"2024-06-19T08:30:00+02:00"})", R"({"Date":"2024-06-19"})"},
    {R"({"DateTime":"2024-06-19T23:59:60"})", R"({"DateTime":"2024-06-19T23:59:59"})"},
    {R"({"DateTime":"2024-06-19"})", R"({"DateTime":"2024-06-19T00:00:00"})"},
    {R"({"DateTime":"2024-06-19 08:30"})", R"({"DateTime":"2024-06-19T08:30:00"})"},
    {R"({"DateTime":"2024-06-19T08"})", R"({"DateTime":"2024-06-19T08:00:00"})"},
    {R"({"DateTime":"2024-06-19T08:30:00,25"})", R"({"DateTime":"2024-06-19T08:30:00.25"})"},
    {R"({"DateTime":"2024-06-19T08:30:00-05:00[America/New_York]"})",
     R"({"DateTime":"2024-06-19T08:30:00"})"},
    {R"({"Node":["","amount"]})", R"({"Node":"amount"})"},
    {R"({"Node":["amount","amount"]})", R"({"Node":"amount"})"},
    {R"({"Node":["orders",""]})", R"({"Node":["orders",""]})"},
};

// An integer read as Dec is written with ".0". Null also takes its DataType as a single-key map. A
// Date drops any time or offset suffix. A DateTime turns second 60 into 59, reads a bare date as
// midnight, and accepts a space separator, an hour-only time, a comma fraction, and an offset with
// a bracketed zone, which is dropped. A Node pair whose node part is empty or equals the column is
// written as a plain string, while an empty column keeps the pair.
TEST(PredicateValue, AcceptedInputsAndTheirWrittenForms) {
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.input);
    auto read = read_text<PredicateValue>(c.input);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(orvik::json::to_json(*read), c.written);
  }
  // The empty node part is read back as the column text.
  auto node = read_text<PredicateValue>(R"({"Node":"price"})");
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->get_if<PV::Node>()->ref, ValueNodeRef(NodeName("price"), ColumnName("price")));
}

// Expected messages may contain @V or @D markers, which expand replaces before comparison.
struct FailureCase {
  const char* input;
  const char* message;
};

// The variant and data type names are listed in declaration order, matching the indices checked in
// the serializer test below.
constexpr const char* kVariantList =
    "one of `Null`, `Bool`, `Int`, `Dec`, `String`, `Date`, `DateTime`, `Node`";
constexpr const char* kDataTypeList = "one of `Int`, `Float`, `String`, `Bool`, `Date`, `DateTime`";

// A bare variant name is rejected because every PredicateValue variant carries a payload. Int
// refuses any float, even 1.0, and reports 1e3 as `1000.0`. 2^63 is rejected as out of range for
// i64. A Zulu offset is refused, while numeric offsets are accepted. Any Node payload that is
// neither a string nor a two-string pair fails with a single generic message.
const FailureCase kFailures[] = {
    {R"("Int")", "invalid type: unit variant, expected newtype variant"},
    {R"("Node")", "invalid type: unit variant, expected newtype variant"},
    {R"("Integer")", "unknown variant `Integer`, expected @V"},
    {R"({"Integer":1})", "unknown variant `Integer`, expected @V"},
    {R"({"int":1})", "unknown variant `int`, expected @V"},
    {"5", "invalid type: integer `5`, expected string or map"},
    {"[]", "invalid type: sequence, expected string or map"},
    {"{}", "invalid value: map, expected map with a single key"},
    {R"({"Int":1,"Bool":true})", "invalid value: map, expected map with a single key"},
    {R"({"Null":"float"})", "unknown variant `float`, expected @D"},
    {R"({"Null":{"Float":1}})", "invalid type: integer `1`, expected unit"},
    {R"({"Null":null})", "invalid type: null, expected string or map"},
    {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"Bool":null})", "invalid type: null, expected a boolean"},
    {R"({"Int":1.0})", "invalid type: floating point `1.0`, expected i64"},
    {R"({"Int":1e3})", "invalid type: floating point `1000.0`, expected i64"},
    {R"({"Int":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"Int":"1"})", "invalid type: string \"1\", expected i64"},
    {R"({"Dec":null})", "invalid type: null, expected f64"},
    {R"({"Dec":"2.5"})", "invalid type: string \"2.5\", expected f64"},
    {R"({"String":5})", "invalid type: integer `5`, expected a string"},
    {R"({"String":null})", "invalid type: null, expected a string"},
    {R"({"Date":20240619})", "invalid type: integer `20240619`, expected a date string"},
    {R"({"Date":null})", "invalid type: null, expected a date string"},
    {R"({"DateTime":true})", "invalid type: boolean `true`, expected a datetime string"},
    {R"({"DateTime":["2024-06-19"]})", "invalid type: sequence, expected a datetime string"},
    // The date reader's own refusals pass through unchanged.
    {R"({"Date":"2023-02-29"})",
     "date parsed from \"2023-02-29\" is not valid: parameter 'day' with value 29 is not in the "
     "required range of 1..=28"},
    {R"({"Date":"2024-13-01"})",
     "failed to parse month in date \"2024-13-01\": month is not valid: parameter 'month' with "
     "value 13 is not in the required range of 1..=12"},
    {R"({"DateTime":"2024-0619"})",
     "failed to parse separator after month: expected '-' separator, but found \"1\" instead"},
    {R"({"Date":" 2024-06-19"})",
     "failed to parse year in date \" 2024-06-19\": failed to parse \" 202\" as year (a four "
     "digit integer): invalid digit, expected 0-9 but got  "},
    {R"({"Date":"+012024-01-01"})",
     "failed to parse year in date \"+012024-01-01\": year is not valid: parameter 'year' with "
     "value 12024 is not in the required range of -9999..=9999"},
    {R"({"Date":"2024-06-19T08:30:00Z"})",
     "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and convert "
     "to a civil date instead"},
    {R"({"DateTime":"2024-06-19T08:30:00Z"})",
     "cannot parse civil date from string with a Zulu offset, parse as a `Timestamp` and convert "
     "to a civil datetime instead"},
    {R"({"DateTime":"2024-06-19T08:30:00 "})",
     "parsed value '2024-06-19T08:30:00', but unparsed input \" \" remains (expected no unparsed "
     "input)"},
    {R"({"Node":5})", "data did not match any variant of untagged enum Raw"},
    {R"({"Node":["a","b","c"]})", "data did not match any variant of untagged enum Raw"},
    {R"({"Node":null})", "data did not match any variant of untagged enum Raw"},
};

// Replaces each two-character marker @V or @D with the matching name list and copies every other
// character, including a lone '@', unchanged. For example, "expected @D" becomes "expected one of
// `Int`, `Float`, ...".
std::string expand(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i + 1 bound keeps a trailing '@' from reading past the end of the text.
    if (text[i] == '@' && i + 1 < text.size() && (text[i + 1] == 'V' || text[i + 1] == 'D')) {
      out += text[i + 1] == 'V' ? kVariantList : kDataTypeList;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every row must fail, and with exactly the expanded message; a row that reads shows up as "read
// as ..." in the mismatch.
TEST(PredicateValue, ReadingFailures) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(failure_of<PredicateValue>(c.input), expand(c.message));
  }
}

// A bare DataType is written as its to_string name in quotes, and the indented layout gives the
// same text because a string has nothing to indent. The map form with a null payload is also
// accepted, but a non-null payload or a second key is rejected.
TEST(DataType, NamesRoundTripAndFailures) {
  for (DataType t : {DataType::Int, DataType::Float, DataType::String, DataType::Bool,
                     DataType::Date, DataType::DateTime}) {
    const std::string text = orvik::json::to_json(t);
    EXPECT_EQ(text, "\"" + std::string(orvik::to_string(t)) + "\"");
    EXPECT_EQ(*read_text<DataType>(text), t);
    EXPECT_EQ(orvik::json::to_json(t, Layout::Indented), text);
  }
  EXPECT_EQ(*read_text<DataType>(R"({"Int":null})"), DataType::Int);
  EXPECT_EQ(failure_of<DataType>(R"("float")"), expand("unknown variant `float`, expected @D"));
  EXPECT_EQ(failure_of<DataType>(R"({"Float":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(failure_of<DataType>("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(failure_of<DataType>(R"({"Int":null,"Float":null})"),
            "invalid value: map, expected map with a single key");
}

// Records the structure handed to the type-independent writer interface, so
// the variant indices and type names (which the text does not show) are seen.
class RecordingSerializer final : public orvik::json::Serializer {
 public:
  // Each writer call appends one entry. begin and end calls are recorded separately, so nesting
  // shows as bracketed order. The length arguments of tuple and struct variants are not recorded.
  std::vector<std::string> calls;

  void null() override { calls.push_back("null"); }
  void boolean(bool b) override { calls.push_back(b ? "true" : "false"); }
  void i64(std::int64_t i) override { calls.push_back("i64 " + std::to_string(i)); }
  void u64(std::uint64_t u) override { calls.push_back("u64 " + std::to_string(u)); }
  // std::to_string prints a double with six decimals, so 2.5 is recorded as "f64 2.500000".
  void f64(double d) override { calls.push_back("f64 " + std::to_string(d)); }
  void string(std::string_view s) override { calls.push_back("string " + std::string(s)); }
  void unit_variant(std::string_view type, std::uint32_t index, std::string_view variant) override {
    calls.push_back(named("unit", type, index, variant));
  }
  void begin_newtype_variant(std::string_view type, std::uint32_t index,
                             std::string_view variant) override {
    calls.push_back(named("newtype", type, index, variant));
  }
  void end_newtype_variant() override { calls.push_back("end newtype"); }
  void begin_tuple_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                           std::size_t) override {
    calls.push_back(named("tuple", type, index, variant));
  }
  void end_tuple_variant() override { calls.push_back("end tuple"); }
  void begin_struct_variant(std::string_view type, std::uint32_t index, std::string_view variant,
                            std::size_t) override {
    calls.push_back(named("struct", type, index, variant));
  }
  void end_struct_variant() override { calls.push_back("end struct"); }
  void begin_record(std::string_view type, std::size_t len) override {
    calls.push_back("record " + std::string(type) + " " + std::to_string(len));
  }
  void end_record() override { calls.push_back("end record"); }
  void field(std::string_view name) override { calls.push_back("field " + std::string(name)); }
  void begin_list(std::size_t len) override { calls.push_back("list " + std::to_string(len)); }
  void end_list() override { calls.push_back("end list"); }
  void begin_tuple(std::size_t len) override { calls.push_back("tuple " + std::to_string(len)); }
  void end_tuple() override { calls.push_back("end tuple"); }
  void begin_map(std::size_t len) override { calls.push_back("map " + std::to_string(len)); }
  void key(std::string_view name) override { calls.push_back("key " + std::string(name)); }
  void end_map() override { calls.push_back("end map"); }

 private:
  // Formats an entry as kind, type, '#', index and variant name; for example, "unit
  // BinaryOperator#3 Divide".
  static std::string named(std::string_view kind, std::string_view type, std::uint32_t index,
                           std::string_view variant) {
    return std::string(kind) + " " + std::string(type) + "#" + std::to_string(index) + " " +
           std::string(variant);
  }
};

// The unqualified serialize call is resolved by argument-dependent lookup, through the value's
// namespace or the Serializer base's namespace.
template <class T>
std::vector<std::string> calls_of(const T& value) {
  RecordingSerializer out;
  serialize(value, out);
  return out.calls;
}

using Calls = std::vector<std::string>;

// Variant indices follow declaration positions: Divide is 3, HalfToEven is 1, and DateTime is 5.
// SortOptions is written as a three-field record. A Null PredicateValue is written as a newtype
// variant wrapping the DataType unit variant.
TEST(TypeIndependentWriter, VariantIndicesFollowDeclarationOrder) {
  EXPECT_EQ(calls_of(orvik::BinaryOperator::Add), Calls{"unit BinaryOperator#0 Add"});
  EXPECT_EQ(calls_of(orvik::BinaryOperator::Divide), Calls{"unit BinaryOperator#3 Divide"});
  EXPECT_EQ(calls_of(orvik::RoundMode::HalfToEven), Calls{"unit RoundMode#1 HalfToEven"});
  EXPECT_EQ(calls_of(orvik::WindowMapping::Explode), Calls{"unit WindowMapping#1 Explode"});
  EXPECT_EQ(calls_of(DataType::DateTime), Calls{"unit DataType#5 DateTime"});
  EXPECT_EQ(calls_of(orvik::SortOptions{true, false, true}),
            (Calls{"record SortOptions 3", "field descending", "true", "field nulls_last", "false",
                   "field maintain_order", "true", "end record"}));
  EXPECT_EQ(calls_of(PredicateValue(PV::Null{DataType::Bool})),
            (Calls{"newtype PredicateValue#0 Null", "unit DataType#3 Bool", "end newtype"}));
  // These names must stay in the same order as PredicateValue's variants, because index() is used
  // to look them up.
  const std::vector<std::string> names = {"Null",   "Bool", "Int",      "Dec",
                                          "String", "Date", "DateTime", "Node"};
  for (const Written& c : every_variant()) {
    const Calls calls = calls_of(c.value);
    // Requiring at least the opening and closing entries keeps front() and back() from reading an
    // empty vector.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "newtype PredicateValue#" + std::to_string(c.value.index()) + " " +
                                 names[c.value.index()]);
    EXPECT_EQ(calls.back(), "end newtype");
  }
}

}  // namespace
