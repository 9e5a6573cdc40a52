/*
 * Tests the JSON reading layer by parsing literal text into Value trees and checking either what a
 * reader returns or the exact failure message it gives. Most tests are tables of cases run in a
 * loop, each pairing input text with one expected string, and the text is streamed on mismatch so
 * the failing case is visible. Helpers turn results into comparable strings: scalar results are
 * rebuilt as Values and written back with to_json, and record fields are collected by a Recorder
 * sink in the order the reader hands them over. Several cases fix ordering rules, such as a bad
 * element being reported before a wrong length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"

namespace {

namespace json = orvik::json;
using json::Value;
using orvik::Error;
using orvik::Expected;
using orvik::Unexpected;

// Records a test failure with the parse message when the text does not parse, then returns a
// default Value so the calling case still runs and fails on its own comparison.
Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text << ": " << value.error().message;
  return value ? std::move(value).value() : Value();
}

// Yields the fixed text "(no failure)" on success, so comparing against an expected message also
// catches a read that wrongly succeeded.
template <class T>
std::string failure(const Expected<T, Error>& result) {
  return result ? std::string("(no failure)") : result.error().message;
}

TEST(JsonRead, FoundValueTexts) {
  struct Case {
    const char* text;
    const char* found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2.0`"},
      {"1e16", "floating point `1e16`"},
      {R"("x")", R"(string "x")"},
      {R"("a\"b\\c\n\t\r\u0000\u001b")", R"(string "a\"b\\c\n\t\r\0\u{1b}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::describe(parsed(c.text)), c.found) << c.text;
}

// These overloads rebuild a read scalar as a Value so to_json can print it; signed widths go
// through int64 and unsigned ones through pos_int, so an i32 of -5 prints as -5 and a u8 of 255 as
// 255.
Value as_value(bool b) {
  return Value(b);
}
Value as_value(double d) {
  return Value::float64(d);
}
Value as_value(std::string s) {
  return Value(std::move(s));
}
Value as_value(std::int64_t i) {
  return Value::int64(i);
}
Value as_value(std::int32_t i) {
  return Value::int64(i);
}
Value as_value(std::uint64_t u) {
  return Value::pos_int(u);
}
Value as_value(std::uint32_t u) {
  return Value::pos_int(u);
}
Value as_value(std::uint8_t u) {
  return Value::pos_int(u);
}

// A scalar reader whose result is shown as JSON text, or its failure.
using ShownReader = std::function<std::string(Value&&)>;
// Wraps a reader function pointer so that success and failure both become one string: the value
// converted with as_value and written as JSON, or the error message.
template <class T>
ShownReader shown(Expected<T, Error> (*read)(Value&&)) {
  return [read](Value&& value) {
    Expected<T, Error> r = read(std::move(value));
    return r ? json::to_json(as_value(*r)) : r.error().message;
  };
}

// The cases pin each reader's range edges: i64 takes 9223372036854775807 but gives "invalid value"
// for 9223372036854775808, while floats, strings and null are "invalid type"; f64 takes integers
// and writes 18446744073709551615 back as 1.8446744073709552e19.
TEST(JsonRead, Scalars) {
  const ShownReader b = shown(json::read_bool), i64 = shown(json::read_i64),
                    i32 = shown(json::read_i32), u64 = shown(json::read_u64),
                    u32 = shown(json::read_u32), u8 = shown(json::read_u8),
                    f64 = shown(json::read_f64), str = shown(json::read_string);
  struct Case {
    const char* text;
    // Refers to one of the local readers above; they live in this test's scope and so outlive the
    // cases array.
    const ShownReader& read;
    const char* expected;  // the value read, written, or the failure
  };
  const Case cases[] = {
      {"true", b, "true"},
      {"1", b, "invalid type: integer `1`, expected a boolean"},
      {"-9223372036854775808", i64, "-9223372036854775808"},
      {"9223372036854775807", i64, "9223372036854775807"},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"10.0", i64, "invalid type: floating point `10.0`, expected i64"},
      {R"("5")", i64, R"(invalid type: string "5", expected i64)"},
      {"-2147483648", i32, "-2147483648"},
      {"2147483648", i32, "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", i32, "invalid value: integer `-2147483649`, expected i32"},
      {"18446744073709551615", u64, "18446744073709551615"},
      {"-1", u64, "invalid value: integer `-1`, expected u64"},
      {"1.5", u64, "invalid type: floating point `1.5`, expected u64"},
      {"4294967295", u32, "4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
      {"255", u8, "255"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"-1", u8, "invalid value: integer `-1`, expected u8"},
      {"-3", f64, "-3.0"},
      {"18446744073709551615", f64, "1.8446744073709552e19"},
      {"2.5", f64, "2.5"},
      {"null", f64, "invalid type: null, expected f64"},
      {R"("x")", str, R"("x")"},
      {"[]", str, "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(parsed(c.text)), c.expected) << c.text;
}

TEST(JsonRead, SequencesAndPairs) {
  // Only a JSON array is accepted as a sequence; a map or null is "invalid type".
  EXPECT_EQ(failure(json::read_sequence(parsed("{}"))), "invalid type: map, expected a sequence");
  EXPECT_EQ(failure(json::read_sequence(parsed("null"))),
            "invalid type: null, expected a sequence");

  // Without a sink the pair comes back as two Values; a short array reports "tuple of size 2",
  // while a long one is worded "fewer elements in array".
  auto pair = json::read_pair(parsed(R"(["a",1])"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, Value("a"));
  EXPECT_EQ(pair->second, Value::pos_int(1));
  EXPECT_EQ(failure(json::read_pair(parsed(R"("a")"))),
            R"(invalid type: string "a", expected a tuple of size 2)");
  EXPECT_EQ(failure(json::read_pair(parsed("[]"))), "invalid length 0, expected a tuple of size 2");
  EXPECT_EQ(failure(json::read_pair(parsed("[1]"))),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(failure(json::read_pair(parsed("[1,2,3]"))),
            "invalid length 3, expected fewer elements in array");

  // Elements are read before the length is judged: document order.
  auto read_bools = [](std::size_t, Value&& v) -> Expected<void, Error> {
    // The sink is called once per element with its index, and an error it returns ends the read at
    // once.
    auto b = json::read_bool(std::move(v));
    if (!b) return orvik::Unexpected(b.error());
    return {};
  };
  // In [true,1,2] the second element fails before the length 3 is judged, [1] fails on its first
  // element, and only [true], whose elements all pass, reaches the length error.
  EXPECT_EQ(failure(json::read_pair(parsed("[true,1,2]"), read_bools)),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(failure(json::read_pair(parsed("[1]"), read_bools)),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(failure(json::read_pair(parsed("[true]"), read_bools)),
            "invalid length 1, expected a tuple of size 2");

  // The element reader is applied to each array item in order, giving the vector true, false.
  auto list = json::read_list<bool>(parsed("[true,false]"),
                                    [](Value&& v) { return json::read_bool(std::move(v)); });
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<bool>{true, false}));
  // A null input gives an empty optional rather than a failure from read_bool.
  auto optional = json::read_optional<bool>(
      parsed("null"), [](Value&& v) { return json::read_bool(std::move(v)); });
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());
}

// The error for an unknown name lists every allowed name: commas for three or more, "or" for two,
// the name alone for one.
constexpr std::string_view kRoundModes[] = {"HalfToEven", "HalfAwayFromZero", "Up"};
constexpr std::string_view kTwo[] = {"ByName", "ByDataType"};
constexpr std::string_view kOne[] = {"NodeRef"};

// A bare string selects a variant with no payload, shown as "none"; a map with exactly one key
// selects by that key and passes its value as payload. The index is the name's position, so "Up"
// is 2 in kRoundModes; matching is case-sensitive, as "up" fails.
TEST(JsonRead, VariantNames) {
  struct Case {
    const char* text;
    std::span<const std::string_view> variants;
    const char* result;  // "index payload" or the failure
  };
  const Case cases[] = {
      {R"("HalfAwayFromZero")", kRoundModes, "1 none"},
      {R"({"Up":null})", kRoundModes, "2 null"},
      {R"({"Up":[1]})", kRoundModes, "2 [1]"},
      {"5", kRoundModes, "invalid type: integer `5`, expected string or map"},
      {"[]", kRoundModes, "invalid type: sequence, expected string or map"},
      {"{}", kRoundModes, "invalid value: map, expected map with a single key"},
      {R"({"Up":1,"HalfToEven":2})", kRoundModes,
       "invalid value: map, expected map with a single key"},
      {R"("up")", kRoundModes,
       "unknown variant `up`, expected one of `HalfToEven`, `HalfAwayFromZero`, `Up`"},
      {R"({"X":5})", kTwo, "unknown variant `X`, expected `ByName` or `ByDataType`"},
      {R"("X")", kOne, "unknown variant `X`, expected `NodeRef`"},
  };
  for (const Case& c : cases) {
    auto access = json::read_variant(parsed(c.text), c.variants);
    std::string got;
    if (access) {
      got = std::to_string(access->index) + " " +
            (access->payload ? json::to_json(*access->payload) : "none");
    } else {
      got = access.error().message;
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
}

// A nullptr yields no payload at all, as a bare variant name does, which the readers treat apart
// from an explicit JSON null.
std::optional<Value> payload(const char* text) {
  if (text == nullptr) return std::nullopt;
  return parsed(text);
}

TEST(JsonRead, VariantPayloads) {
  // A unit payload may be absent or null; any other value is "invalid type".
  EXPECT_TRUE(json::read_unit_payload(payload(nullptr)));
  EXPECT_TRUE(json::read_unit_payload(payload("null")));
  EXPECT_EQ(failure(json::read_unit_payload(payload("1"))),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(failure(json::read_unit_payload(payload("{}"))), "invalid type: map, expected unit");

  // A newtype payload must be present but may itself be null.
  EXPECT_EQ(failure(json::read_newtype_payload(payload(nullptr))),
            "invalid type: unit variant, expected newtype variant");
  auto newtype = json::read_newtype_payload(payload("null"));
  ASSERT_TRUE(newtype);
  EXPECT_TRUE(newtype->is_null());

  struct Case {
    const char* payload;
    const char* result;
  };
  // An empty array is reported as null, short arrays name the Enum::Variant and the wanted count,
  // and long arrays use "fewer elements in array"; on success the elements are wrapped in a Value
  // array for printing.
  const Case tuples[] = {
      {nullptr, "invalid type: unit variant, expected tuple variant"},
      {"{}", "invalid type: map, expected tuple variant"},
      {"true", "invalid type: boolean `true`, expected tuple variant"},
      {"[]", "invalid type: null, expected tuple variant Condition::Between"},
      {"[1]", "invalid length 1, expected tuple variant Condition::Between with 3 elements"},
      {"[1,2]", "invalid length 2, expected tuple variant Condition::Between with 3 elements"},
      {"[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {"[1,2,3]", "[1,2,3]"},
  };
  for (const Case& c : tuples) {
    auto elements = json::read_tuple_payload(payload(c.payload), "Condition", "Between", 3);
    EXPECT_EQ(elements ? json::to_json(Value(*elements)) : elements.error().message, c.result);
  }

  // With a sink, a bad element comes before a wrong length.
  auto read_u8s = [](std::size_t, Value&& v) -> Expected<void, Error> {
    auto u = json::read_u8(std::move(v));
    if (!u) return orvik::Unexpected(u.error());
    return {};
  };
  // The element 300 fails before the length 4 is judged; [300] against 2 also fails on the
  // element, and [1], whose element passes, gets the length error.
  EXPECT_EQ(failure(json::read_tuple_payload(payload("[1,300,3,4]"), "E", "V", 3, read_u8s)),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(failure(json::read_tuple_payload(payload("[300]"), "E", "V", 2, read_u8s)),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(failure(json::read_tuple_payload(payload("[1]"), "E", "V", 2, read_u8s)),
            "invalid length 1, expected tuple variant E::V with 2 elements");
}

// SortOptions-like: three required booleans; and a record with an optional.
constexpr json::FieldSpec kSortFields[] = {{"descending"}, {"nulls_last"}, {"maintain_order"}};
// The second member marks offset and limit as optional; name is required.
constexpr json::FieldSpec kLimitFields[] = {{"offset", true}, {"limit", true}, {"name"}};
constexpr json::FieldSpec kOneField[] = {{"offset"}};

// Reads each field as a boolean (or, for optional ones, an optional u32) and
// records what it read, "-" for an absent optional.
struct Recorder {
  // Must be the same table passed to read_record, since the sink indexes it with the position the
  // reader reports.
  std::span<const json::FieldSpec> fields;
  std::vector<std::string> seen;

  // Picks the reader from the spec: optional fields as an optional u32, the field named "name" as
  // a string, the rest as booleans, appending "name=value" in call order. The lambda captures
  // this, so the Recorder must outlive every use of the sink.
  json::FieldSink sink() {
    return [this](std::size_t index, Value&& value) -> Expected<void, Error> {
      std::string text;
      if (fields[index].optional) {
        auto read = json::read_optional<std::uint32_t>(
            std::move(value), [](Value&& v) { return json::read_u32(std::move(v)); });
        if (!read) return orvik::Unexpected(read.error());
        text = *read ? std::to_string(**read) : "-";
      } else if (fields[index].name == "name") {
        auto read = json::read_string(std::move(value));
        if (!read) return orvik::Unexpected(read.error());
        text = *read;
      } else {
        auto read = json::read_bool(std::move(value));
        if (!read) return orvik::Unexpected(read.error());
        text = *read ? "true" : "false";
      }
      seen.push_back(std::string(fields[index].name) + "=" + text);
      return {};
    };
  }
};

std::string read_record(const char* text, std::string_view type,
                        std::span<const json::FieldSpec> fields) {
  Recorder recorder{fields, {}};
  auto read = json::read_record(parsed(text), type, fields, recorder.sink());
  if (!read) return read.error().message;
  std::string out;
  // Joins the recorded entries with single spaces, giving an empty string when no field was read.
  for (const std::string& s : recorder.seen) out += (out.empty() ? "" : " ") + s;
  return out;
}

// In map form the sink runs in the map's key order (maintain_order first in the first case) and
// unknown keys like "other" are skipped; array form is positional. A missing required field is
// named, the first in spec order, and absent optional fields are simply not reported. Array form
// needs the exact count even with optional fields, so [null,null] fails for Limit, and a count of
// 1 uses the singular "element".
TEST(JsonRead, Records) {
  struct Case {
    const char* text;
    std::span<const json::FieldSpec> fields;
    const char* type;
    const char* result;
  };
  const Case cases[] = {
      {R"({"maintain_order":true,"descending":false,"other":[{}],"nulls_last":true})", kSortFields,
       "SortOptions", "maintain_order=true descending=false nulls_last=true"},
      {"[false,true,false]", kSortFields, "SortOptions",
       "descending=false nulls_last=true maintain_order=false"},
      {R"({"descending":false})", kSortFields, "SortOptions", "missing field `nulls_last`"},
      {R"({"nulls_last":1})", kSortFields, "SortOptions",
       "invalid type: integer `1`, expected a boolean"},
      {"[true]", kSortFields, "SortOptions",
       "invalid length 1, expected struct SortOptions with 3 elements"},
      {"[]", kSortFields, "SortOptions",
       "invalid length 0, expected struct SortOptions with 3 elements"},
      {"[true,false,true,false]", kSortFields, "SortOptions",
       "invalid length 4, expected fewer elements in array"},
      {"[1,false,true,false]", kSortFields, "SortOptions",
       "invalid type: integer `1`, expected a boolean"},
      {"[true,5]", kSortFields, "SortOptions", "invalid type: integer `5`, expected a boolean"},
      {R"("x")", kSortFields, "SortOptions",
       R"(invalid type: string "x", expected struct SortOptions)"},
      {"null", kSortFields, "SortOptions", "invalid type: null, expected struct SortOptions"},
      {"[]", kOneField, "Only", "invalid length 0, expected struct Only with 1 element"},
      {R"({"name":"n"})", kLimitFields, "Limit", "name=n"},
      {R"({"limit":null,"name":"n","offset":4})", kLimitFields, "Limit", "limit=- name=n offset=4"},
      {R"({"limit":4294967296,"name":"n"})", kLimitFields, "Limit",
       "invalid value: integer `4294967296`, expected u32"},
      {"[null,null]", kLimitFields, "Limit",
       "invalid length 2, expected struct Limit with 3 elements"},
      {R"({"offset":1})", kLimitFields, "Limit", "missing field `name`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_record(c.text, c.type, c.fields), c.result) << c.text;
  }
}

TEST(JsonRead, StructVariantPayloads) {
  Recorder recorder{kSortFields, {}};
  // Only a map is accepted as a struct variant payload: an absent payload or an array fails before
  // any field is read.
  EXPECT_EQ(
      failure(json::read_struct_variant_payload(payload(nullptr), kSortFields, recorder.sink())),
      "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(failure(json::read_struct_variant_payload(payload("[true,true,true]"), kSortFields,
                                                      recorder.sink())),
            "invalid type: sequence, expected struct variant");
  // The unknown key x is skipped, and the missing required field is still reported by name.
  EXPECT_EQ(failure(json::read_struct_variant_payload(payload(R"({"descending":true,"x":0})"),
                                                      kSortFields, recorder.sink())),
            "missing field `nulls_last`");
  // The one recorder collects entries across these calls; its seen list is not checked here.
  EXPECT_TRUE(json::read_struct_variant_payload(
      payload(R"({"descending":true,"nulls_last":false,"maintain_order":true})"), kSortFields,
      recorder.sink()));
}

}  // namespace
