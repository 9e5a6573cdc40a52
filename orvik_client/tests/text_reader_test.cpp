/*
 * Tests the JSON reader two ways: as a whole-text parser (json::parse, rewritten by json::to_json)
 * and as a pull reader (TextReader) that callers walk element by element. One shared table of
 * malformed texts, each with its exact message, is checked against parsing, skipping and an
 * in-place walk, so all three paths must fail with the same words at the same line and column.
 * Other tests fix how numbers fall into unsigned, negative and floating kinds, how escapes decode,
 * how repeated keys merge and where the nesting limit stops. The deep cases run on a bounded
 * stack.
 */
#include "orvik/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvik/json/writer.hpp"
#include "orvik/test_support/deep_input.hpp"

namespace {

namespace json = orvik::json;
using json::TextReader;
using json::Value;

// Folds both outcomes into one string, the compact rewrite of the value or the failure message
// with its position, so each case needs a single EXPECT_EQ.
std::string reread(std::string_view text) {
  auto value = json::parse(text);
  return value ? json::to_json(*value) : value.error().message;
}

// Each entry pairs a malformed text with the full message expected for it. The column is the
// 1-based index of the character where the failure was seen, or of the last character read at EOF.
// "[1 2]" fails at column 4, the '2', and "" fails at column 0 because nothing was read.
struct SyntaxFailure {
  std::string text;
  const char* failure;
};
// This table is reused by SkippingAndReadingInPlaceCheckAsReading, so any change to a message here
// must hold for skip_value and read_item too. A cut-off literal ("tru") is an EOF failure, but a
// wrong letter ("trux") is "expected ident".
const SyntaxFailure kSyntaxFailures[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
    {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
    {R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {R"({"a":1,2})", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {"[] x", "trailing characters at line 1 column 4"},
    {"{}\n\n  x", "trailing characters at line 3 column 3"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"[nul1]", "expected ident at line 1 column 5"},
    {"]", "expected value at line 1 column 1"},
    {"[\n  1,\n  x]", "expected value at line 3 column 3"},
    {"+1", "expected value at line 1 column 1"},
    {".5", "expected value at line 1 column 1"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"1ex", "invalid number at line 1 column 3"},
    {"[1e400]", "number out of range at line 1 column 6"},
    {"-1e400", "number out of range at line 1 column 6"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12G4")", "invalid escape at line 1 column 6"},
    {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
    {"\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
    {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xc3(\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
};

TEST(TextReader, SyntaxFailuresCarryPositions) {
  for (const SyntaxFailure& c : kSyntaxFailures) EXPECT_EQ(reread(c.text), c.failure) << c.text;
}

// Integers that fit in uint64 become PosInt and negative ones that fit in int64 become NegInt. A
// fraction, an exponent or an out-of-range integer gives Float. "-0" is PosInt 0, while "-0.0"
// keeps its sign. Underflow quietly gives zero, unlike overflow, which the failure table rejects.
// Whole floats are written with ".0".
TEST(TextReader, ThreeKindsOfNumbers) {
  struct Case {
    const char* text;
    Value::Kind kind;
    const char* written;
  };
  // 18446744073709551615 is the largest uint64, so adding one moves the value to Float.
  // -9223372036854775808 is the smallest int64, so one below it is Float too.
  const Case cases[] = {
      {"0", Value::Kind::PosInt, "0"},
      {"-0", Value::Kind::PosInt, "0"},
      {"18446744073709551615", Value::Kind::PosInt, "18446744073709551615"},
      {"18446744073709551616", Value::Kind::Float, "1.8446744073709552e19"},
      {"-1", Value::Kind::NegInt, "-1"},
      {"-9223372036854775808", Value::Kind::NegInt, "-9223372036854775808"},
      {"-9223372036854775809", Value::Kind::Float, "-9.223372036854776e18"},
      {"123456789012345678901234567890", Value::Kind::Float, "1.2345678901234568e29"},
      {"2.0", Value::Kind::Float, "2.0"},
      {"1e3", Value::Kind::Float, "1000.0"},
      {"1E-2", Value::Kind::Float, "0.01"},
      {"0.1e1", Value::Kind::Float, "1.0"},
      {"-0.0", Value::Kind::Float, "-0.0"},
      {"1e-400", Value::Kind::Float, "0.0"},
      {"-1e-400", Value::Kind::Float, "-0.0"},
      {"0e999999999999999999999", Value::Kind::Float, "0.0"},
      {"5e-324", Value::Kind::Float, "5e-324"},
      {"1.7976931348623157e308", Value::Kind::Float, "1.7976931348623157e308"},
  };
  for (const Case& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    EXPECT_EQ(json::to_json(*value), c.written) << c.text;
  }
}

TEST(TextReader, StringsDecodeEscapesAndKeepUtf8) {
  auto value = json::parse(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000 caf)"
                           "\xc3\xa9\"");
  ASSERT_TRUE(value) << value.error().message;
  // Whole literals: the NUL inside must survive, so the length comes from the array.
  static constexpr char kDecoded[] =
      "\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
      "\0 caf\xc3\xa9";
  // sizeof counts the terminator that the literal adds, so subtracting 1 keeps the inner NUL but
  // drops that terminator.
  EXPECT_EQ(value->as_string(), std::string_view(kDecoded, sizeof kDecoded - 1));
  EXPECT_EQ(json::to_json(*value), std::string_view(R"("\"\\/\b\f\n\r\t)"
                                                    "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
                                                    "\\u0000 caf\xc3\xa9\""));
}

// A repeated key keeps its first place and takes its last value whole. The nested "a" objects are
// replaced, not merged.
TEST(TextReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  EXPECT_EQ(reread(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  EXPECT_EQ(reread(R"({"a":{"a":1,"a":2},"b":0,"a":{"b":[{"x":1,"x":{}}]}})"),
            R"({"a":{"b":[{"x":{}}]},"b":0})");

  // Past the size where repeated keys are found through a hash table.
  std::string text = "{";
  // expected lists every key in first order. Each multiple of 7 (0, 7, …, 98: 15 keys) carries the
  // repeated value 1000 + i.
  std::string expected = "{";
  for (int i = 0; i < 100; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    expected += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 7 == 0 ? 1000 + i : i) +
                (i < 99 ? "," : "}");
  }
  // These repeats come after all 100 keys, so each one overwrites a value that was already stored.
  for (int i = 0; i < 100; i += 7) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(1000 + i) + ",";
  }
  // k0 appears a third time, with the same 1000, so the object ends on a repeat and the last comma
  // is closed.
  text += "\"k0\":1000}";
  EXPECT_EQ(reread(text), expected);
}

// Runs `body` on a thread with an 8 MiB stack, the common default.
void on_8mib_stack(const std::function<void()>& body) {
  orvik::test_support::run_on_small_stack(body, std::size_t{8} << 20);
}

// Even levels open '[' and odd levels open {"k":. The closing loop counts i down from levels − 1
// so that each bracket matches its opener. For example, nested(3) is [{"k":[1]}].
std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
  text += "1";
  for (std::size_t i = levels; i-- > 0;) text += (i % 2 == 0) ? "]" : "}";
  return text;
}

// Exactly kMaxNesting levels parse, and one more fails. The hard-coded 10001 below equals
// kMaxNesting + 1 only while the limit is 10000.
TEST(TextReader, NestingLimitBoundary) {
  on_8mib_stack([] {
    std::string deepest = nested(json::kMaxNesting);
    auto value = json::parse(deepest);
    ASSERT_TRUE(value) << value.error().message;
    // Copying, comparing, writing and destroying the deepest value stay
    // within the stack too.
    Value copy = *value;
    EXPECT_EQ(copy, *value);
    EXPECT_EQ(json::to_json(copy), deepest);

    // The failure points at the bracket that opens the level too many.
    std::string too_deep = nested(json::kMaxNesting + 1);
    // '1' is the only digit, the innermost value. Stepping back from it skips over "k": when the
    // deepest level is an object and lands on the opener of the extra level. Columns are 1-based,
    // hence bracket + 1.
    std::size_t bracket = too_deep.find_first_of("1") - 1;
    while (too_deep[bracket] != '[' && too_deep[bracket] != '{') --bracket;
    EXPECT_EQ(reread(too_deep),
              "recursion limit exceeded at line 1 column " + std::to_string(bracket + 1));
    EXPECT_EQ(reread(std::string(json::kMaxNesting + 1, '[')),
              "recursion limit exceeded at line 1 column 10001");
  });
}

// next_element and next_key return false or an empty key once the container closes. peek looks at
// the next token without consuming it. The caller chooses read_string, read_value or skip_value
// for each value.
TEST(TextReader, PullInterfaceReadsRecordsFromText) {
  const std::string text =
      "[\n"
      "  {\"name\": \"a\", \"skip\": [1, {\"x\": null}], \"spec\": {\"type\": \"T\", \"n\": "
      "2.5}},\n"
      "  [\"b\", {}, null],\n"
      "  {\"name\": \"c\", \"name\": \"d\"}\n"
      "]";
  TextReader reader(text);
  std::vector<std::string> seen;
  ASSERT_TRUE(reader.begin_array());
  EXPECT_EQ(reader.depth(), 1u);

  ASSERT_TRUE(*reader.next_element());
  ASSERT_EQ(reader.peek(), TextReader::Token::Object);
  ASSERT_TRUE(reader.begin_object());
  for (;;) {
    auto key = reader.next_key();
    ASSERT_TRUE(key) << key.error().message;
    if (!*key) break;
    if (**key == "name") {
      seen.push_back("name=" + *reader.read_string());
    } else if (**key == "spec") {
      auto spec = reader.read_value();
      ASSERT_TRUE(spec);
      seen.push_back("spec=" + json::to_json(*spec));
    } else {
      ASSERT_TRUE(reader.skip_value());
    }
  }
  EXPECT_EQ(reader.position(), (json::TextPosition{2, 74}));

  ASSERT_TRUE(*reader.next_element());
  ASSERT_EQ(reader.peek(), TextReader::Token::Array);
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(*reader.next_element());
  seen.push_back("name=" + *reader.read_string());
  ASSERT_TRUE(*reader.next_element());
  ASSERT_TRUE(reader.skip_value());
  // A node has fewer places than this array: the reader of such a record
  // refuses the next element where it starts.
  ASSERT_TRUE(*reader.next_element());
  // error_at_next reports where the next element starts, the 'n' of null at column 13, without
  // consuming anything, so skip_value can still read past it.
  EXPECT_EQ(reader.error_at_next("trailing characters").message,
            "trailing characters at line 3 column 13");
  ASSERT_TRUE(reader.skip_value());
  // This false comes from the inner array's ']', and the outer loop then carries on.
  ASSERT_FALSE(*reader.next_element());

  ASSERT_TRUE(*reader.next_element());
  ASSERT_TRUE(reader.begin_object());
  ASSERT_EQ(**reader.next_key(), "name");
  ASSERT_TRUE(reader.read_string());
  ASSERT_EQ(**reader.next_key(), "name");
  // next_key hands back the repeated name without failing, so the caller reports it. error_here
  // points at column 23, the ':' that next_key consumed.
  EXPECT_EQ(reader.error_here("duplicate field `name`").message,
            "duplicate field `name` at line 4 column 23");

  EXPECT_EQ(seen, (std::vector<std::string>{"name=a", R"(spec={"type":"T","n":2.5})", "name=b"}));
}

// read_string describes what it found instead: a number with its written value (-2.50 shows as
// -2.5), null, or sequence and map without their contents. The column is that of the last
// character consumed. A scalar is read through its end, but an array or map is only peeked, so
// "[1]" reports column 9, the space before its bracket.
TEST(TextReader, InvalidTypeDescribesWhatComesNext) {
  struct Case {
    const char* text;
    const char* failure;
  };
  const Case cases[] = {
      {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"name": -2.50})",
       "invalid type: floating point `-2.5`, expected a string at line 1 column 14"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": [1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"name": {}})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name": })", "expected value at line 1 column 10"},
      {R"({"name": )", "EOF while parsing a value at line 1 column 9"},
  };
  for (const Case& c : cases) {
    TextReader reader(c.text);
    ASSERT_TRUE(reader.begin_object());
    ASSERT_TRUE(reader.next_key());
    auto name = reader.read_string();
    ASSERT_FALSE(name) << c.text;
    EXPECT_EQ(name.error().message, c.failure) << c.text;
  }

  TextReader map(R"( {"a": 1})");
  EXPECT_EQ(map.begin_array().error().message,
            "invalid type: map, expected a sequence at line 1 column 1");
  TextReader string(R"("x")");
  EXPECT_EQ(string.begin_object().error().message,
            R"(invalid type: string "x", expected a map at line 1 column 3)");
}

// Levels opened with begin_array count toward the same limit as read_value's nesting. After
// kMaxNesting − 1 levels, "[[]]" needs two more, and the second of those fails at column
// kMaxNesting + 1.
TEST(TextReader, PullNestingCountsTowardsTheLimit) {
  std::string text(json::kMaxNesting - 1, '[');
  text += "[[]]";
  TextReader reader(text);
  for (std::size_t i = 0; i + 1 < json::kMaxNesting; ++i) {
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
  }
  EXPECT_EQ(reader.read_value().error().message,
            "recursion limit exceeded at line 1 column " + std::to_string(json::kMaxNesting + 1));
}

// Skipping a value, and walking it with the pull interface reading items in
// place, check what reading it checks, with the same failures.
TEST(TextReader, SkippingAndReadingInPlaceCheckAsReading) {
  // finish rejects anything after the value, which is how "[] x" and "1 2" fail here.
  auto skipped = [](std::string_view text) -> std::string {
    TextReader reader(text);
    auto skip = reader.skip_value();
    if (!skip) return skip.error().message;
    auto end = reader.finish();
    return end ? "ok" : end.error().message;
  };
  // Walks without recursion: a stack of flags (true for an object) tracks open containers, and
  // read_item opens each array or object it meets.
  auto walked = [](std::string_view text) -> std::string {
    TextReader reader(text);
    auto walk = [&]() -> orvik::Expected<void, orvik::Error> {
      using Kind = TextReader::Item::Kind;
      std::vector<bool> objects;
      // The first pass reads the top-level item with the stack empty. A scalar there ends the walk
      // at once.
      do {
        if (!objects.empty()) {
          bool more;
          if (objects.back()) {
            ORVIK_TRY_ASSIGN(auto key, reader.next_key_in_place());
            more = key.has_value();
          } else {
            ORVIK_TRY_ASSIGN(more, reader.next_element());
          }
          // In a do-while, continue jumps to the condition, so closing the outermost container
          // ends the walk.
          if (!more) {
            objects.pop_back();
            continue;
          }
        }
        ORVIK_TRY_ASSIGN(TextReader::Item item, reader.read_item());
        if (item.kind == Kind::Array || item.kind == Kind::Object) {
          objects.push_back(item.kind == Kind::Object);
        }
      } while (!objects.empty());
      return reader.finish();
    }();
    return walk ? "ok" : walk.error().message;
  };
  for (const SyntaxFailure& c : kSyntaxFailures) {
    EXPECT_EQ(skipped(c.text), c.failure) << c.text;
    EXPECT_EQ(walked(c.text), c.failure) << c.text;
  }
  for (std::string_view text :
       {R"( {"a": [1, -2, 3.5e1, "x\u00e9\n", true, false, null, {}, []], "b\t": {"c": ""}} )",
        "\"caf\xc3\xa9\"", "-0"}) {
    EXPECT_EQ(skipped(text), "ok") << text;
    EXPECT_EQ(walked(text), "ok") << text;
  }
  // The deepest texts run on the small-stack helper, so skipping and walking at kMaxNesting must
  // fit within it.
  orvik::test_support::run_on_small_stack([&] {
    EXPECT_EQ(skipped(nested(json::kMaxNesting)), "ok");
    EXPECT_EQ(walked(nested(json::kMaxNesting)), "ok");
    EXPECT_EQ(skipped(std::string(json::kMaxNesting + 1, '[')),
              "recursion limit exceeded at line 1 column 10001");
  });
}

// A string is read in place unless it holds an escape; then it lies in the
// reader's buffer until the next read. Arrays and objects are opened.
TEST(TextReader, ItemsAndKeysReadInPlace) {
  using Kind = TextReader::Item::Kind;
  // The text mixes an escaped key, a raw UTF-8 string, a string with an escaped quote and each
  // number edge case, so reading in place can be told apart from decoding.
  const std::string text = R"({"k\u00e9": ["caf)"
                           "\xc3\xa9"
                           R"(", "a\"b", 18446744073709551615, -9223372036854775808,)"
                           R"( 18446744073709551616, -0, 2.5, true, false, null], "plain": {}})";
  // True when the view points into text itself. That means the string was read in place, not
  // decoded into the reader's buffer.
  auto within = [&](std::string_view part) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
  };
  TextReader reader(text);
  ASSERT_EQ(reader.read_item()->kind, Kind::Object);
  EXPECT_EQ(reader.depth(), 1u);
  auto key = reader.next_key_in_place();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "k\xc3\xa9");
  EXPECT_FALSE(within(**key));
  ASSERT_EQ(reader.read_item()->kind, Kind::Array);
  std::vector<TextReader::Item> scalars;
  for (;;) {
    auto more = reader.next_element();
    ASSERT_TRUE(more) << more.error().message;
    if (!*more) break;
    auto scalar = reader.read_item();
    ASSERT_TRUE(scalar) << scalar.error().message;
    scalars.push_back(*scalar);
  }
  // One entry for each array element: 2 strings, 5 numbers, 2 booleans and null.
  ASSERT_EQ(scalars.size(), 10u);
  EXPECT_EQ(scalars[0].kind, Kind::String);
  EXPECT_EQ(scalars[0].text, "caf\xc3\xa9");
  EXPECT_TRUE(within(scalars[0].text));
  EXPECT_EQ(scalars[1].text, "a\"b");
  EXPECT_FALSE(within(scalars[1].text));
  EXPECT_EQ(scalars[2].kind, Kind::PosInt);
  EXPECT_EQ(scalars[2].pos_int, 18446744073709551615u);
  EXPECT_EQ(scalars[3].kind, Kind::NegInt);
  EXPECT_EQ(scalars[3].neg_int, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(scalars[4].kind, Kind::Float);
  // 2^64 does not fit in uint64, so it becomes a Float, just as with parse.
  EXPECT_EQ(scalars[4].number, 18446744073709551616.0);
  // "-0" is PosInt 0 here too, matching ThreeKindsOfNumbers.
  EXPECT_EQ(scalars[5].kind, Kind::PosInt);
  EXPECT_EQ(scalars[5].pos_int, 0u);
  EXPECT_EQ(scalars[6].number, 2.5);
  EXPECT_EQ(scalars[7].kind, Kind::Bool);
  EXPECT_TRUE(scalars[7].boolean);
  EXPECT_FALSE(scalars[8].boolean);
  EXPECT_EQ(scalars[9].kind, Kind::Null);
  key = reader.next_key_in_place();
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(**key, "plain");
  EXPECT_TRUE(within(**key));
  ASSERT_EQ(reader.read_item()->kind, Kind::Object);
  // The first empty key closes the {} under "plain", and the second closes the outer object. Only
  // then does finish succeed.
  EXPECT_FALSE(*reader.next_key_in_place());
  EXPECT_FALSE(*reader.next_key_in_place());
  EXPECT_TRUE(reader.finish());
}

}  // namespace
