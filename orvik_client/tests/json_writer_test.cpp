/*
 * Tests pin down the JSON text that JsonWriter produces for floats, strings, integers and nested
 * serializer shapes, in both compact and indented layouts, and check that format_float gives the
 * same text as the writer. Shapes are written through the Serializer interface, so one helper can
 * drive JsonWriter, TextBufferWriter and SizeCounter. The tests then require the same bytes from
 * the two writers and a count equal to that text's length. SizeCounter::count_within is checked
 * for giving up according to its Pace, and writer check points are checked to fire once each time
 * the text passes them. Parsed values are written back and compared with the text they came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"

namespace {

using orvik::json::JsonWriter;
using orvik::json::Layout;
using orvik::json::Value;

// Writes a single double in compact layout and returns the text, so each case sees the writer's
// output with no surrounding container.
std::string write_float(double d) {
  std::string out;
  JsonWriter(out, Layout::Compact).f64(d);
  return out;
}

TEST(JsonWriter, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases fix these rules: fixed notation with a trailing ".0" for whole numbers below 1e16
  // and for small values down to 1e-5; exponent form outside that range, with no "+" sign and no
  // leading zeros in the exponent; enough digits to read back the same double, as 0.1 + 0.2 and
  // the largest double show; and the sign of negative zero kept.
  const Case cases[] = {
      {2.0, "2.0"},
      {3.0, "3.0"},
      {0.5, "0.5"},
      {123.25, "123.25"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {-2.5e300, "-2.5e300"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {2.5e-5, "0.000025"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_float(c.value), c.text) << c.text;
    // For every finite case, format_float must give exactly the same text as the writer.
    EXPECT_EQ(orvik::json::format_float(c.value), c.text);
  }
}

TEST(JsonWriter, NonFiniteFloatsAreNull) {
  // NaN and both infinities come out as JSON null through the writer, but format_float returns an
  // empty string for them instead.
  EXPECT_EQ(write_float(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(write_float(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(write_float(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(orvik::json::format_float(std::numeric_limits<double>::infinity()), "");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string value;
    const char* text;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter(out, Layout::Compact).string(c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonWriter, Integers) {
  std::string out;
  JsonWriter writer(out, Layout::Compact);
  // begin_list takes the element count up front, and both ends of the signed and unsigned 64-bit
  // ranges must be written digit for digit.
  writer.begin_list(4);
  writer.i64(std::numeric_limits<std::int64_t>::min());
  writer.i64(-1);
  writer.u64(0);
  writer.u64(std::numeric_limits<std::uint64_t>::max());
  writer.end_list();
  EXPECT_EQ(out, "[-9223372036854775808,-1,0,18446744073709551615]");
}

// Expression::Round of a column reference, as build_json writes it.
void write_round_expression(orvik::json::Serializer& out) {
  // The variant calls take a type name, a variant index and a variant name, plus a field count for
  // struct variants. Only the variant name reaches the text, as the key of a one-member object.
  out.begin_struct_variant("Expression", 7, "Round", 3);
  out.field("input");
  // A newtype variant wraps its one value as {"Name": value}, so these two nested calls give
  // {"Value":{"Node":"price"}}.
  out.begin_newtype_variant("Expression", 6, "Value");
  out.begin_newtype_variant("PredicateValue", 7, "Node");
  out.string("price");
  out.end_newtype_variant();
  out.end_newtype_variant();
  out.field("decimals");
  out.u64(2);
  out.field("round_mode");
  // A unit variant is written as just its name, quoted.
  out.unit_variant("RoundMode", 1, "HalfAwayFromZero");
  out.end_struct_variant();
}

TEST(JsonWriter, IndentedLayout) {
  std::string out;
  JsonWriter writer(out, Layout::Indented);
  write_round_expression(writer);
  // In indented layout each member sits on its own line, two spaces per depth, with ": " after
  // keys and no trailing newline. The compact text below has the same tokens with no whitespace.
  EXPECT_EQ(out,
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

  std::string compact;
  JsonWriter compact_writer(compact, Layout::Compact);
  write_round_expression(compact_writer);
  EXPECT_EQ(compact, R"({"Round":{"input":{"Value":{"Node":"price"}},"decimals":2,)"
                     R"("round_mode":"HalfAwayFromZero"}})");
}

TEST(JsonWriter, IndentedContinuesTheEnclosingDepth) {
  std::string out;
  // The third argument starts the writer at depth 2. Elements are therefore indented six spaces
  // and the closing bracket four, while the opening bracket gets none because it continues a line
  // the caller has already begun.
  JsonWriter writer(out, Layout::Indented, 2);
  writer.begin_tuple(2);
  writer.string("orders");
  writer.string("amount");
  writer.end_tuple();
  EXPECT_EQ(out, "[\n      \"orders\",\n      \"amount\"\n    ]");
}

TEST(JsonWriter, EmptyContainersAndShapes) {
  for (Layout layout : {Layout::Compact, Layout::Indented}) {
    std::string out;
    JsonWriter writer(out, layout);
    // Empty lists and maps stay "[]" and "{}" even when indented, and none() writes null; the
    // record's field count of 4 matches the four field calls.
    writer.begin_record("R", 4);
    writer.field("list");
    writer.begin_list(0);
    writer.end_list();
    writer.field("map");
    writer.begin_map(0);
    writer.end_map();
    writer.field("seed");
    writer.none();
    writer.field("row");
    writer.begin_struct_variant("E", 0, "RowNumber", 1);
    writer.field("offset");
    writer.i64(1);
    writer.end_struct_variant();
    writer.end_record();
    if (layout == Layout::Compact) {
      EXPECT_EQ(out, R"({"list":[],"map":{},"seed":null,"row":{"RowNumber":{"offset":1}}})");
    } else {
      EXPECT_EQ(out,
                "{\n  \"list\": [],\n  \"map\": {},\n  \"seed\": null,\n"
                "  \"row\": {\n    \"RowNumber\": {\n      \"offset\": 1\n    }\n  }\n}");
    }
  }
}

TEST(JsonWriter, TupleVariant) {
  std::string out;
  JsonWriter writer(out, Layout::Compact);
  // A tuple variant becomes {"Name":[...]} with its elements in call order.
  writer.begin_tuple_variant("AggExpression", 3, "Count", 2);
  writer.begin_newtype_variant("Expression", 6, "Value");
  writer.begin_newtype_variant("PredicateValue", 2, "Int");
  writer.i64(1);
  writer.end_newtype_variant();
  writer.end_newtype_variant();
  writer.boolean(false);
  writer.end_tuple_variant();
  EXPECT_EQ(out, R"({"Count":[{"Value":{"Int":1}},false]})");
}

// Every call the writer takes, for the counter to follow.
void write_every_shape(orvik::json::Serializer& out) {
  // The record reaches nested variants, empty containers, a field name needing escapes, the
  // numeric extremes, NaN (written as null), negative zero, and 300-byte strings and keys.
  out.begin_record("R", 9);
  out.field("round");
  write_round_expression(out);
  out.field("empty");
  out.begin_list(0);
  out.end_list();
  out.field("map");
  out.begin_map(0);
  out.end_map();
  out.field("escapes \"\\\x01");
  out.string("tab\tnew\nline\x1f\xc3\xa9");
  out.field("numbers");
  out.begin_tuple(6);
  out.i64(std::numeric_limits<std::int64_t>::min());
  out.u64(std::numeric_limits<std::uint64_t>::max());
  out.f64(1.5e-7);
  out.f64(std::nan(""));
  out.f64(-0.0);
  out.boolean(false);
  out.end_tuple();
  out.field("tuple");
  out.begin_tuple_variant("E", 1, "Count", 2);
  out.none();
  out.boolean(true);
  out.end_tuple_variant();
  out.field("unit");
  out.unit_variant("E", 0, "Plain");
  out.field("newtype");
  out.begin_newtype_variant("E", 2, "Wrapped");
  out.begin_map(1);
  out.key("k");
  out.string(std::string(300, 'x'));
  out.end_map();
  out.end_newtype_variant();
  out.field(std::string(300, 'y'));
  out.begin_list(1);
  out.begin_list(0);
  out.end_list();
  out.end_list();
  out.end_record();
}

// Into a std::string or a TextBuffer, the same text; and the counter
// counts its length. At depth 200 every piece takes the writers' long way.
TEST(SizeCounter, CountsWhatTheWriterWrites) {
  // For each layout and starting depth the three serializers get identical calls. TextBufferWriter
  // must give the same bytes as JsonWriter, and SizeCounter must report exactly that many bytes
  // without producing them.
  for (Layout layout : {Layout::Compact, Layout::Indented}) {
    for (int depth : {0, 3, 200}) {
      std::string out;
      JsonWriter writer(out, layout, depth);
      write_every_shape(writer);
      orvik::json::TextBuffer buffer;
      orvik::json::TextBufferWriter buffer_writer(buffer, layout, depth);
      write_every_shape(buffer_writer);
      EXPECT_EQ(buffer.view(), out);
      orvik::json::SizeCounter counter(layout, depth);
      write_every_shape(counter);
      EXPECT_EQ(counter.size(), out.size()) << out;
    }
  }
  // A lone scalar at depth 4 counts only its quoted text, 5 bytes, with no indentation, because a
  // top-level value starts on the caller's line.
  orvik::json::SizeCounter scalar(Layout::Indented, 4);
  scalar.string("top");
  EXPECT_EQ(scalar.size(), 5u);
}

// 20,000 short strings (7 bytes a line), then 1,500 nested arrays
// (thousands of bytes of indentation a line), or either alone.
void write_broad_then_deep(orvik::json::Serializer& out, bool broad, bool deep) {
  // The broad part is many cheap steps, while the deep part is few steps that each write long
  // indentation; these two densities are what a counter's pace is measured against.
  out.begin_list(2);
  if (broad) {
    for (int i = 0; i < 20000; ++i) out.string("ab");
  }
  if (deep) {
    for (int i = 0; i < 1500; ++i) out.begin_list(1);
    for (int i = 0; i < 1500; ++i) out.end_list();
  }
  out.end_list();
}

// A counter told to give up does so over text of few bytes per step, or
// when the part it may skip takes too many steps, looked at every 256
// steps; otherwise it counts what the writer writes.
TEST(SizeCounter, GivesUpOverTextOfFewBytesPerStep) {
  std::string broad_alone;
  JsonWriter broad_writer(broad_alone, Layout::Indented);
  write_broad_then_deep(broad_writer, true, false);
  // The broad part, without the closing bracket.
  const std::uint64_t broad_part = broad_alone.size() - 2;
  struct Case {
    const char* name;
    bool broad;
    bool deep;
    std::uint64_t skip;
    std::uint64_t skip_steps;
    std::uint64_t bytes_per_step;
    bool gives_up;
  };
  // Pace is {skip, skip_steps, bytes_per_step}. At 128 bytes a step, deep text alone passes and
  // broad text fails, but broad passes at 6. Skipping the whole broad prefix lets the deep rest
  // pass only if 21000 skip steps are allowed; 15000 is too few for the 20000 strings. Skipping
  // only half the prefix leaves the other half to be judged, and it fails.
  const Case cases[] = {
      {"deep", false, true, 0, 0, 128, false},
      {"broad", true, false, 0, 0, 128, true},
      {"broad, fewer bytes a step asked", true, false, 0, 0, 6, false},
      {"broad, then deep", true, true, 0, 0, 128, true},
      {"broad skipped, then deep", true, true, broad_part, 21000, 128, false},
      {"broad skipped in too few steps, then deep", true, true, broad_part, 15000, 128, true},
      {"broad skipped, then more of it", true, false, broad_part / 2, 21000, 128, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    JsonWriter writer(out, Layout::Indented);
    write_broad_then_deep(writer, c.broad, c.deep);
    // count_within runs the callback on a counter it makes itself and returns the size, or nullopt
    // when the counter gave up.
    const std::optional<std::uint64_t> counted = orvik::json::SizeCounter::count_within(
        Layout::Indented, orvik::json::SizeCounter::Pace{c.skip, c.skip_steps, c.bytes_per_step},
        UINT64_MAX, [&](orvik::json::SizeCounter& counter) {
          write_broad_then_deep(counter, c.broad, c.deep);
        });
    if (c.gives_up) {
      EXPECT_FALSE(counted.has_value());
    } else {
      // A counter that does not give up must match the length of the real indented text.
      EXPECT_EQ(counted, out.size());
    }
  }
}

TEST(SizeCounter, CountsEscapesAtEveryPlaceOfALongString) {
  // The writer and the counter look at eight bytes at a time: each byte that
  // needs an escape, and its neighbours that do not, at every place of a
  // word and of the tail after the last whole word.
  const char bytes[] = {'\0', '\x01', '\n', '\x1f', ' ',    '!',    '"',   '#',
                        '[',  '\\',   ']',  '\x7f', '\x80', '\xc3', '\xff'};
  // Twenty-one bytes hold two whole 8-byte words and a 5-byte tail, so moving the byte through all
  // 21 places covers every offset of a word and of the tail.
  for (char c : bytes) {
    for (std::size_t at = 0; at < 21; ++at) {
      std::string text(21, 'a');
      text[at] = c;
      std::string out;
      JsonWriter(out, Layout::Compact).string(text);
      std::string alone;
      JsonWriter(alone, Layout::Compact).string(std::string(1, c));
      // The expected text splices the escape the writer gives this byte alone (its quotes
      // stripped) between the a's. That leaves 20 - at a's after it, since the byte takes one of
      // the 21 places.
      EXPECT_EQ(out, '"' + std::string(at, 'a') + alone.substr(1, alone.size() - 2) +
                         std::string(20 - at, 'a') + '"')
          << static_cast<int>(c) << " at " << at;
      orvik::json::SizeCounter counter(Layout::Compact);
      counter.string(text);
      EXPECT_EQ(counter.size(), out.size()) << static_cast<int>(c) << " at " << at;
    }
  }
}

TEST(JsonWriter, CheckPointIsCalledOnceWhenTheTextPassesIt) {
  std::string plain;
  JsonWriter plain_writer(plain, Layout::Indented);
  // plain is written with no check point. Every later run must produce these same bytes, so
  // setting a check point never changes the output.
  write_every_shape(plain_writer);
  // The text's length as each container opens, found with a check point
  // that always asks again one byte further on.
  std::vector<std::size_t> openings;
  {
    std::string out;
    JsonWriter writer(out, Layout::Indented);
    // The callback gets the byte count at the moment it fires and returns the next position to
    // check at. Returning written + 1 makes each later opening fire it again.
    writer.set_check_point(0, [&](std::size_t written) {
      openings.push_back(written);
      return written + 1;
    });
    write_every_shape(writer);
    EXPECT_EQ(out, plain);
  }
  ASSERT_GT(openings.size(), 10u);
  // The first opening is the outer record at byte 0, which a check point set at 0 catches.
  EXPECT_EQ(openings.front(), 0u);

  // A check point after one opening, up to the next, fires there, once.
  for (std::size_t i = 1; i < openings.size(); ++i) {
    // A check point anywhere from one byte after the previous opening up to the next opening must
    // fire at that next opening only. Returning SIZE_MAX puts the next check out of reach.
    for (std::size_t at : {openings[i - 1] + 1, openings[i]}) {
      std::string out;
      JsonWriter writer(out, Layout::Indented);
      std::vector<std::size_t> calls;
      writer.set_check_point(at, [&](std::size_t written) {
        calls.push_back(written);
        return SIZE_MAX;
      });
      write_every_shape(writer);
      EXPECT_EQ(calls, std::vector<std::size_t>{openings[i]}) << at;
      EXPECT_EQ(out, plain);
    }
  }
  // Past the last opening it never fires.
  std::string out;
  JsonWriter writer(out, Layout::Indented);
  // Nothing opens past the last opening, so this check point is never reached, even though more
  // bytes follow.
  writer.set_check_point(openings.back() + 1, [](std::size_t) -> std::size_t {
    ADD_FAILURE() << "called";
    return SIZE_MAX;
  });
  write_every_shape(writer);
  EXPECT_EQ(out, plain);
}

TEST(JsonWriter, ParsedValuesWriteBackUnchanged) {
  // Keys are not in sorted order ("b" before "a"), and the value includes the largest uint64.
  // Writing it back shows that member order and exact integers survive the parse.
  const char* text = R"({"b":[1,-2,2.5,"x",null,true,{}],"a":{"z":[],"y":18446744073709551615}})";
  auto value = orvik::json::parse(text);
  ASSERT_TRUE(value) << value.error().message;
  // to_json with no layout argument gives compact text.
  EXPECT_EQ(orvik::json::to_json(*value), text);
  EXPECT_EQ(orvik::json::to_json(*value, Layout::Indented),
            "{\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    \"x\",\n    null,\n    true,\n"
            "    {}\n  ],\n  \"a\": {\n    \"z\": [],\n    \"y\": 18446744073709551615\n  }\n}");
}

}  // namespace
