/*
 * Tests the four name types and ValueNodeRef. The name types wrap shared text and never convert
 * into one another implicitly. They compare by raw bytes, hash by text, print as their text and
 * serialize as JSON strings. Copies and NodeName-to-ColumnName conversions reuse one text buffer.
 * ValueNodeRef pairs a node with a column. It is written as a bare string when the node is empty
 * or matches the column, and as a two-string array otherwise. Reading a bare string sets both
 * parts to it.
 */
#include "orvik/value/names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "orvik/json/round_trip.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace {

namespace json = orvik::json;
using orvik::BranchId;
using orvik::ColumnName;
using orvik::DataViewName;
using orvik::NodeName;
using orvik::ValueNodeRef;

// The four kinds never stand in for one another without a conversion.
static_assert(!std::is_convertible_v<NodeName, ColumnName>);
static_assert(!std::is_convertible_v<ColumnName, NodeName>);
static_assert(!std::is_convertible_v<DataViewName, BranchId>);
// A ColumnName can be built explicitly from a NodeName, but not the reverse, and a std::string
// never becomes a name implicitly.
static_assert(!std::is_constructible_v<NodeName, ColumnName>);
static_assert(std::is_constructible_v<ColumnName, NodeName>);
static_assert(!std::is_convertible_v<std::string, NodeName>);

TEST(Names, CopiesShareTheTextAndConversionsKeepIt) {
  NodeName node(std::string("orders"));
  NodeName copy = node;
  // A copy, and a conversion to ColumnName, both point at the same text buffer instead of copying
  // the characters.
  EXPECT_TRUE(copy.shared_text().shares_buffer_with(node.shared_text()));
  ColumnName column(node);
  EXPECT_TRUE(column.shared_text().shares_buffer_with(node.shared_text()));
  EXPECT_EQ(column.view(), "orders");

  // Equal texts are equal names, whatever their origin.
  std::string_view borrowed = "orders";
  EXPECT_EQ(ColumnName(borrowed), column);
  EXPECT_EQ(ColumnName(std::string("orders")), column);
  // The hash depends only on the text, so a name built from a borrowed view hashes like one built
  // from an owned string.
  EXPECT_EQ(std::hash<ColumnName>()(ColumnName(borrowed)), std::hash<ColumnName>()(column));
  EXPECT_NE(ColumnName("order"), column);

  EXPECT_EQ(BranchId("b@1").str(), "b@1");
  EXPECT_EQ(DataViewName("sales").str(), "sales");
  std::ostringstream shown;
  shown << NodeName("orders");
  EXPECT_EQ(shown.str(), "orders");

  // A default-constructed name is empty and equals one made from an empty string.
  NodeName empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, NodeName(""));
}

TEST(Names, ByteOrder) {
  EXPECT_LT(ColumnName("ab"), ColumnName("abc"));
  EXPECT_LT(ColumnName("abc"), ColumnName("abd"));
  // Uppercase sorts before lowercase because comparison is by byte value, with no case folding.
  EXPECT_LT(ColumnName("B"), ColumnName("a"));
  EXPECT_LT(ColumnName(""), ColumnName("a"));
  // Bytes compare unsigned: non-ASCII texts order after ASCII ones.
  EXPECT_LT(ColumnName("z"), ColumnName("\xc3\xa9"));

  // std::map uses the same byte order, so the keys come out as B, a, b.
  std::map<NodeName, int> ordered{{NodeName("b"), 1}, {NodeName("a"), 2}, {NodeName("B"), 3}};
  std::string keys;
  for (const auto& [name, _] : ordered) keys += name.str();
  EXPECT_EQ(keys, "Bab");
}

TEST(Names, JsonFormIsAString) {
  // An escaped quote survives reading and writing, and an empty name is a valid empty JSON string.
  EXPECT_EQ(*json::round_trip<NodeName>(R"("a\"b")"), R"("a\"b")");
  EXPECT_EQ(*json::round_trip<ColumnName>(R"("")"), R"("")");
  // Any non-string JSON is rejected with a type error that names what was found.
  EXPECT_EQ(json::round_trip<DataViewName>("5").error().message,
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json::round_trip<BranchId>("null").error().message,
            "invalid type: null, expected a string");
}

TEST(Names, SharedAcrossThreads) {
  // The text is too long for a small-string buffer, so all threads copy and release the one shared
  // buffer at the same time.
  NodeName shared("a name longer than any small-string buffer");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        NodeName copy = shared;
        ColumnName column(copy);
        ASSERT_EQ(column.size(), shared.size());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.view(), "a name longer than any small-string buffer");
}

TEST(ValueNodeRef, WrittenAndReadBack) {
  struct Case {
    const char* node;
    const char* column;
    const char* written;
    const char* node_after;
    const char* column_after;
  };
  // An empty node, or a node equal to the column, is written as the bare column string. Reading it
  // back sets both parts to that string, so an empty node returns as "amount". An empty column
  // alone still forces the array form.
  const Case cases[] = {
      {"orders", "amount", R"(["orders","amount"])", "orders", "amount"},
      {"amount", "amount", R"("amount")", "amount", "amount"},
      {"", "amount", R"("amount")", "amount", "amount"},
      {"", "", R"("")", "", ""},
      {"orders", "", R"(["orders",""])", "orders", ""},
  };
  for (const Case& c : cases) {
    ValueNodeRef ref(NodeName(c.node), ColumnName(c.column));
    std::string written = json::to_json(ref);
    EXPECT_EQ(written, c.written);
    auto read = json::deserialize<ValueNodeRef>(*json::parse(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, ValueNodeRef(NodeName(c.node_after), ColumnName(c.column_after)));
    EXPECT_EQ(json::to_json(*read), written);
  }
  // With Indented layout and a starting depth of 1, elements are indented four spaces and the
  // closing bracket two, which is two spaces per level.
  EXPECT_EQ(json::to_json(ValueNodeRef(NodeName("t"), ColumnName("c")), json::Layout::Indented, 1),
            "[\n    \"t\",\n    \"c\"\n  ]");
}

TEST(ValueNodeRef, TextGivesBothParts) {
  ValueNodeRef from_text("x");
  EXPECT_EQ(from_text.node.view(), "x");
  EXPECT_EQ(from_text.column.view(), "x");
  // Built from text, the two parts hold equal but separate buffers, unlike a copy.
  EXPECT_FALSE(from_text.node.shared_text().shares_buffer_with(from_text.column.shared_text()));
  EXPECT_EQ(*json::deserialize<ValueNodeRef>(json::Value("x")), from_text);
}

TEST(ValueNodeRef, AnythingElseIsNoVariant) {
  // Only a bare string or a two-string array is accepted. Other lengths, non-string elements,
  // objects, scalars and nested arrays all fail with the same message.
  for (const char* text : {R"(["a","b","c"])", R"(["a"])", "[]", R"(["a",1])", "5", "null", "true",
                           "1.5", R"({"node":"a"})", R"([["a"],"b"])"}) {
    EXPECT_EQ(json::round_trip<ValueNodeRef>(text).error().message,
              "data did not match any variant of untagged enum Raw")
        << text;
  }
}

TEST(ValueNodeRef, EqualityAndHashCoverBothParts) {
  ValueNodeRef a(NodeName("t"), ColumnName("c"));
  ValueNodeRef swapped(NodeName("c"), ColumnName("t"));
  EXPECT_NE(a, swapped);
  EXPECT_EQ(a, ValueNodeRef(NodeName("t"), ColumnName("c")));
  // Swapping the parts gives an unequal value, so three inserts leave two entries.
  std::unordered_set<ValueNodeRef> set{a, swapped, ValueNodeRef(NodeName("t"), ColumnName("c"))};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
