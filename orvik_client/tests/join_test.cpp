/*
 * Tests joining two table builders in place, and adding columns read from another table through a
 * join. Each test makes small builders with builder_over, calls join_in_place or
 * with_columns_from_in_place, then checks what the builder holds: the node list (left side's
 * nodes, right side's, then the Join node), the new current table's name and value nodes, its
 * columns and, for with_columns_from, the WithColumns and Select operations it appends. Names
 * carry a drawn seven-character id that masked shows as '#', and ScriptedRandIds fixes the draws
 * where a test needs exact ids. Refused calls must leave both builders as they were. The last test
 * writes a whole node document, indented and compact.
 */
#include "orvik/dsl/join.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::builder_over;
using testing::col;
using testing::column_texts;
using testing::masked;
using testing::node_names;
using testing::ref;
using testing::ref_expr;
using testing::refs_text;
using testing::Texts;

// A source of `column` of the view V, picked out by its own name.
Node sql(const char* name, const char* column) {
  // Two calls with the same name and column give equal nodes, so a test can hand the same source
  // to both sides of a join, or twice to one side.
  return into_node(SqlValueNode{column, DataViewName("V"), DataType::Int, ColumnName(column)},
                   NodeName(name));
}

// A fresh key list on each call, so the spec a test expects can be compared with the one it passed
// in.
std::vector<JoinKey> on_a() {
  std::vector<JoinKey> on;
  on.emplace_back(col("a"), col("a"));
  return on;
}

// One join_in_place case: `suffix` is what the call is given, and the expected fields are what the
// builder holds afterwards.
struct JoinCase {
  const char* what;
  std::initializer_list<const char*> left;
  std::initializer_list<const char*> right;
  JoinMode mode;
  std::optional<std::string> suffix;
  Texts value_nodes;  // column parts of the join table's value nodes
  // The builder's column names after the join. They match value_nodes in each case, since the new
  // table has no operations.
  Texts columns;
  // The suffix the Join spec records: the given one, including an empty one and "_s" under Semi,
  // else "_right".
  std::string written_suffix;
};

TEST(JoinInPlace, ReadsLeftThenRightColumnsWithClashesSuffixed) {
  const JoinCase cases[] = {
      {"clash takes the default suffix",
       {"a", "b"},
       {"b", "c"},
       JoinMode::Inner,
       std::nullopt,
       {"a", "b", "b_right", "c"},
       {"a", "b", "b_right", "c"},
       "_right"},
      {"a given suffix",
       {"a", "b"},
       {"b", "c"},
       JoinMode::Left,
       "_r",
       {"a", "b", "b_r", "c"},
       {"a", "b", "b_r", "c"},
       "_r"},
      {"an empty suffix is a given one, taken where nothing clashes",
       {"a", "b"},
       {"c"},
       JoinMode::Full,
       "",
       {"a", "b", "c"},
       {"a", "b", "c"},
       ""},
      {"a right column named like a suffixed name, with nothing suffixed",
       {"b"},
       {"c", "b_right"},
       JoinMode::Inner,
       std::nullopt,
       {"b", "c", "b_right"},
       {"b", "c", "b_right"},
       "_right"},
      {"Semi keeps the left columns only",
       {"a", "b"},
       {"b", "c"},
       JoinMode::Semi,
       "_s",
       {"a", "b"},
       {"a", "b"},
       "_s"},
      {"Anti keeps the left columns only",
       {"a", "b"},
       {"b", "c"},
       JoinMode::Anti,
       std::nullopt,
       {"a", "b"},
       {"a", "b"},
       "_right"},
      {"Cross delivers both sides",
       {"a"},
       {"a"},
       JoinMode::Cross,
       std::nullopt,
       {"a", "a_right"},
       {"a", "a_right"},
       "_right"},
  };
  for (const JoinCase& c : cases) {
    TableBuilder left = builder_over("L", c.left);
    // Gives the left table an operation, so the test can see it was finished into node L with that
    // Limit, while the join's table starts with none.
    left.append_operation(table_op::Limit{1, std::nullopt});
    // Snapshot of the left table before the join, compared against node 0 afterwards.
    const TableBuilder left_before = left;
    TableBuilder right = builder_over("R", c.right);
    // The right side is passed as a copy so `right` can still be read for the node 1 check.
    ok(left.join_in_place(TableBuilder(right), c.mode, on_a(), c.suffix));

    // L, R and the join: builder_over adds no source nodes here.
    ASSERT_EQ(left.nodes().size(), 3u) << c.what;
    const Node& join = left.nodes()[2];
    // "join_", the left name, "_", the right name, then "@" and a drawn id.
    EXPECT_EQ(masked(join.name.view()), "join_L_R@#######") << c.what;
    EXPECT_EQ(join.spec, NodeSpec(Join{NodeName("L"), NodeName("R"), c.mode, on_a(),
                                       c.written_suffix, std::nullopt, std::nullopt}))
        << c.what;
    EXPECT_FALSE(join.metadata.has_value());
    // The table is named after this very join, not just after its prefix.
    EXPECT_EQ(left.name().view().substr(0, join.name.size() + 6),
              std::string(join.name.view()) + "_table")
        << c.what;
    // The table's name is the join's name, "_table", then "@" and a second drawn id; the check
    // above compares the join's name plus its 6-byte "_table" against the table name's prefix, so
    // the drawn ids must match exactly.
    EXPECT_EQ(masked(left.name().view()), "join_L_R@#######_table@#######") << c.what;

    Texts expected_nodes;
    for (const std::string& column : c.value_nodes) {
      expected_nodes.push_back("join_L_R@#######/" + column);
    }
    // Each value node reads the join node by its column, in the order left then right, with
    // clashing right names suffixed.
    EXPECT_EQ(refs_text(left.table().value_nodes), expected_nodes) << c.what;
    EXPECT_TRUE(left.table().table_operations.empty()) << c.what;
    EXPECT_EQ(column_texts(left), c.columns) << c.what;
    // Both sides were finished: the old current tables are nodes now.
    EXPECT_EQ(left.nodes()[0], (Node{NodeName("L"), left_before.table(), std::nullopt})) << c.what;
    // Node 1 is the right side's table as it was handed in.
    EXPECT_EQ(left.nodes()[1], (Node{NodeName("R"), right.table(), std::nullopt})) << c.what;
  }
}

// A joined table of two columns of one name is refused before anything
// changes: the second column would be out of reach.
TEST(JoinInPlace, RefusesTwoColumnsOfOneName) {
  // `column` is the repeated name the refusal must report.
  struct Refused {
    const char* what;
    std::initializer_list<const char*> left;
    std::initializer_list<const char*> right;
    std::optional<std::string> suffix;
    const char* column;
  };
  const Refused cases[] = {
      {"the suffixed name is a left column (a second join of one lookup)",
       {"id", "name", "id_right", "name_right"},
       {"id", "name"},
       std::nullopt,
       "id_right"},
      {"an empty suffix keeps the right column under the left name", {"a", "b"}, {"b"}, "", "b"},
      {"the suffixed name is a right column", {"b"}, {"b", "b_right"}, std::nullopt, "b_right"},
      {"a given suffix meets a left column", {"a", "a_x"}, {"a"}, "_x", "a_x"},
  };
  for (const Refused& c : cases) {
    // Inner, Left and Cross all keep the right columns, so every case must be refused in each of
    // these modes.
    for (JoinMode mode : {JoinMode::Inner, JoinMode::Left, JoinMode::Cross}) {
      TableBuilder left = builder_over("L", c.left);
      TableBuilder right = builder_over("R", c.right);
      const TableBuilder left_before = left;
      const TableBuilder right_before = right;
      // right is handed over with std::move, yet it must still equal right_before on refusal. The
      // check happens before anything is taken from either side.
      Expected<void, JoinRefused> joined =
          left.join_in_place(std::move(right), mode, on_a(), c.suffix);
      ASSERT_FALSE(joined.has_value()) << c.what;
      // The error is a variant; this case must yield the RepeatedColumn alternative.
      const auto* repeated = std::get_if<RepeatedColumn>(&joined.error());
      ASSERT_NE(repeated, nullptr) << c.what;
      EXPECT_EQ(repeated->column.view(), c.column) << c.what;
      // The message must mention the suffix, the setting a caller can change to avoid the clash.
      EXPECT_NE(repeated->message.find("suffix"), std::string::npos) << repeated->message;
      EXPECT_EQ(left, left_before) << c.what;
      EXPECT_EQ(right, right_before) << c.what;
    }
    // Semi and Anti read the left columns only: nothing repeats.
    TableBuilder left = builder_over("L", c.left);
    // Same inputs under Semi: only left columns survive, so the join goes through.
    ok(left.join_in_place(builder_over("R", c.right), JoinMode::Semi, on_a(), c.suffix));
  }
}

TEST(JoinInPlace, NodeListIsLeftBuiltThenRightBuiltThenTheJoin) {
  // Each side is built on its own: the left side drops its repeated node;
  // a source node both sides carry alike is the left one, left out on the
  // right.
  TableBuilder left = builder_over("L", {"a"}, {sql("s1", "a"), sql("s1", "a")});
  // Left carries s1 twice. Right carries an equal s1 and its own s2.
  TableBuilder right = builder_over("R", {"a"}, {sql("s1", "a"), sql("s2", "b")});
  // An empty key list is accepted.
  ok(left.join_in_place(std::move(right), JoinMode::Left, {}, std::nullopt));
  // s1 appears once, from the left. The right's equal s1 is left out, so the right contributes
  // only s2 and R.
  EXPECT_EQ(node_names(left.nodes()), (Texts{"s1", "L", "s2", "R", "join_L_R@#######"}));
  EXPECT_EQ(std::get<SqlValueNode>(left.nodes()[0].spec).column_name, ColumnName("a"));

  // build runs on a copy and appends the join's table as the sixth node.
  const std::vector<Node> built = ok(TableBuilder(left).build());
  EXPECT_EQ(node_names(built),
            (Texts{"s1", "L", "s2", "R", "join_L_R@#######", "join_L_R@#######_table@#######"}));
}

TEST(JoinInPlace, ChainedJoinsNameFromTheJoinTable) {
  TableBuilder builder = builder_over("A", {"a"});
  // After this join, the builder's name is the first join's table name, which becomes the left
  // name of the next join.
  ok(builder.join_in_place(builder_over("B", {"b"}), JoinMode::Inner, {}, std::nullopt));
  const std::string first_table(builder.name().view());
  ok(builder.join_in_place(builder_over("C", {"c"}), JoinMode::Inner, {}, std::nullopt));

  const std::string second_join(builder.nodes().back().name.view());
  // 5 bytes of "join_", the first table's name, then 2 bytes of "_C".
  EXPECT_EQ(second_join.substr(0, 5 + first_table.size() + 2), "join_" + first_table + "_C");
  // What follows is "@" and seven letters or digits.
  EXPECT_TRUE(std::regex_match(second_join.substr(5 + first_table.size() + 2),
                               std::regex("@[A-Za-z0-9]{7}")));
  EXPECT_EQ(masked(builder.name().view()),
            "join_join_A_B@#######_table@#######_C@#######_table@#######");
  // No names clash, so all three columns keep their names.
  EXPECT_EQ(column_texts(builder), (Texts{"a", "b", "c"}));
}

// A join's name is made of its sides' names while it is at most 255 bytes
// long; past that it is "join_" and a hash of the two names. Either way it
// is drawn again while a side bears it.
TEST(JoinInPlace, NamesPastTheLongestTakeAShortForm) {
  // Joins one-column builders named `left` and `right` and returns the join node's name.
  const auto join_name = [](const std::string& left, const std::string& right) {
    TableBuilder builder = builder_over(left, {"a"});
    ok(builder.join_in_place(builder_over(right, {"b"}), JoinMode::Inner, {}, std::nullopt));
    return std::string(builder.nodes().back().name.view());
  };
  // "join_", 120 bytes, "_", 121 bytes and "@" with 7 more: 255 bytes.
  const std::string left(120, 'l');
  const std::string right(121, 'r');
  const std::string longest = join_name(left, right);
  // 5 + 120 + 1 + 121 + 1 + 7 = 255, the longest name still built from the sides.
  EXPECT_EQ(longest.size(), 255u);
  EXPECT_EQ(masked(longest), "join_" + left + "_" + right + "@#######");

  // Past 255 bytes: "join_", 16 hex digits, then "@" and a drawn id.
  const std::regex short_form("join_[0-9a-f]{16}@[A-Za-z0-9]{7}");
  const std::string past = join_name(left + "l", right);
  EXPECT_TRUE(std::regex_match(past, short_form)) << past;
  // The first 21 bytes, "join_" plus the hash, are the same for the same pair of names, though the
  // drawn id differs between calls.
  EXPECT_EQ(join_name(left + "l", right).substr(0, 21), past.substr(0, 21));
  const std::string other = join_name(left, right + "r");
  EXPECT_TRUE(std::regex_match(other, short_form)) << other;
  // Making the right name one byte longer changes the hash part.
  EXPECT_NE(other.substr(0, 21), past.substr(0, 21));

  // A name the right side bears is drawn again.
  ScriptedRandIds script({"AAAAAAA", "BBBBBBB"});
  TableBuilder builder = builder_over("L", {"a"});
  ok(builder.join_in_place(builder_over("R", {"b"}, {sql("join_L_R@AAAAAAA", "b")}),
                           JoinMode::Inner, {}, std::nullopt));
  EXPECT_EQ(builder.nodes().back().name, NodeName("join_L_R@BBBBBBB"));
}

// Along a chain of joins, each left side the last join's table, the names
// stay bounded and distinct, and each join adds to the document what the one
// before added.
TEST(JoinInPlace, NamesAlongAChainStayBounded) {
  // Each Semi join's left side is the previous join's table. Semi keeps only the left column a, so
  // no name ever clashes.
  const auto chain = [](int joins) {
    TableBuilder builder = builder_over("A", {"a"});
    for (int i = 0; i < joins; ++i) {
      ok(builder.join_in_place(builder_over("B" + std::to_string(i), {"a"}), JoinMode::Semi, on_a(),
                               std::nullopt));
    }
    return ok(std::move(builder).build());
  };
  // Document sizes for chains of 100 and 200 joins, in that order.
  std::uint64_t sizes[2] = {};
  for (const int joins : {100, 200}) {
    const std::vector<Node> nodes = chain(joins);
    std::set<std::string_view> names;
    for (const Node& node : nodes) {
      // Table names may add "_table@#######", 14 bytes, to a join name of at most 255.
      EXPECT_LE(node.name.size(), 255u + std::string_view("_table@#######").size());
      if (std::holds_alternative<Join>(node.spec)) {
        EXPECT_LE(node.name.size(), 255u);
      }
      names.insert(node.name.view());
    }
    // Every node name in the built list is distinct.
    EXPECT_EQ(names.size(), nodes.size());
    // 100 joins fill slot 0 and 200 fill slot 1.
    sizes[joins / 100 - 1] = node_document_size(nodes);
  }
  // Doubling the chain must at most about double the document, so names cannot grow with the
  // chain's length.
  EXPECT_LT(static_cast<double>(sizes[1]) / static_cast<double>(sizes[0]), 2.1);
}

// One with_columns_from case. The pairs come from a function, so each case builds its expressions
// afresh.
struct WithColumnsFromCase {
  const char* what;
  std::function<std::vector<ColumnExpression>()> columns;
  // With "T" standing for the join table's masked name.
  std::string with_columns;
  // The builder's columns afterwards, in the closing Select's order.
  Texts selected;
};

// Swaps each capital T for the join table's masked name. The JSON keys used here contain no
// capital T, so only the placeholders change.
std::string with_t(std::string text) {
  const std::string t = "join_L_O@#######_table@#######";
  for (std::size_t at = text.find('T'); at != std::string::npos; at = text.find('T', at)) {
    text.replace(at, 1, t);
    // Skips the inserted text so the search goes on after it.
    at += t.size();
  }
  return text;
}

// The two operations with_columns_from appends: the WithColumns
// `with_columns` (see with_t), then a Select of each of `selected`, read from
// the name `read_from` gives it (a drawn one), or else from its own.
std::string columns_from_ops(const std::string& with_columns, const Texts& selected,
                             const std::map<std::string, std::string>& read_from = {}) {
  // The expected JSON is the WithColumns operation, followed by a Select with one pair per
  // selected column.
  std::string out = "[" + with_t(with_columns) + ",{\"Select\":[";
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (i > 0) out += ',';
    // A column listed in read_from is selected from its drawn name, e.g. b from "b@#######"; any
    // other column is selected from its own name.
    const auto drawn = read_from.find(selected[i]);
    out += testing::pair_json(selected[i], drawn != read_from.end() ? drawn->second : selected[i]);
  }
  return out + "]}]";
}

TEST(WithColumnsFrom, ResolvesTheSidesAndNarrowsToOwnAndNewColumns) {
  using Pairs = std::vector<ColumnExpression>;
  // L has a and b, and O has a, b and c, so right b clashes and becomes b_right, right a becomes
  // a_right, and c keeps its name.
  const WithColumnsFromCase cases[] = {
      {"a right column that clashes is read under its suffixed name",
       [] {
         return Pairs{{ColumnName("x"), ref_expr("__RIGHT__", "b")}};
       },
       R"({"WithColumns":[["x",{"Value":{"Node":["T","b_right"]}}]]})",
       {"a", "b", "x"}},
      {"left columns and unclashing right columns keep their names",
       [] {
         return Pairs{{ColumnName("x"), ref_expr("__LEFT__", "a")},
                      {ColumnName("y"), ref_expr("__RIGHT__", "c")}};
       },
       R"({"WithColumns":[["x",{"Value":{"Node":["T","a"]}}],)"
       R"(["y",{"Value":{"Node":["T","c"]}}]]})",
       {"a", "b", "x", "y"}},
      {"a redefined own column moves among the new ones",
       [] {
         return Pairs{{ColumnName("n"), ref_expr("__RIGHT__", "c")},
                      {ColumnName("a"), ref_expr("__RIGHT__", "c")}};
       },
       R"({"WithColumns":[["n",{"Value":{"Node":["T","c"]}}],)"
       R"(["a",{"Value":{"Node":["T","c"]}}]]})",
       {"b", "n", "a"}},
      {"no new columns: an empty WithColumns and the own columns",
       [] { return Pairs{}; },
       R"({"WithColumns":[]})",
       {"a", "b"}},
      {"plain and other node references are left alone, deep ones resolved",
       [] {
         Expression sum(Expression::BinaryExpression{
             BinaryOperator::Add, share(col("b")),
             share(Expression(Expression::BinaryExpression{BinaryOperator::Multiply,
                                                           share(ref_expr("elsewhere", "b")),
                                                           share(ref_expr("__RIGHT__", "a"))}))});
         return Pairs{{ColumnName("x"), sum}};
       },
       R"({"WithColumns":[["x",{"BinaryExpression":{"operator":"Add",)"
       R"("left":{"Value":{"Node":"b"}},"right":{"BinaryExpression":{"operator":"Multiply",)"
       R"("left":{"Value":{"Node":["elsewhere","b"]}},)"
       R"("right":{"Value":{"Node":["T","a_right"]}}}}}}]]})",
       {"a", "b", "x"}},
  };
  for (const WithColumnsFromCase& c : cases) {
    TableBuilder builder = builder_over("L", {"a", "b"});
    // The other side's key: a sentinel in join_on is not resolved.
    std::vector<JoinKey> on;
    // Keys that use sentinels are stored in the Join exactly as given, unresolved.
    on.emplace_back(ref_expr("__LEFT__", "a"), ref_expr("__RIGHT__", "a"));
    // Resolves left and right sentinels to the join table, joins in Left mode, and narrows the
    // result to its own columns plus the new ones.
    ok(builder.with_columns_from_in_place(builder_over("O", {"a", "b", "c"}), c.columns(),
                                          JoinMode::Left, on));

    EXPECT_EQ(masked(builder.name().view()), "join_L_O@#######_table@#######") << c.what;
    // The join is the builder's last node.
    const Join& join = std::get<Join>(builder.nodes().back().spec);
    EXPECT_EQ(join.join_on, on) << c.what;
    // No suffix is given here, so "_right" is recorded.
    EXPECT_EQ(join.suffix, std::optional<std::string>("_right")) << c.what;
    EXPECT_EQ(join.join_mode, JoinMode::Left) << c.what;

    EXPECT_EQ(testing::ops_json(builder), columns_from_ops(c.with_columns, c.selected)) << c.what;
    // Right columns that no pair adds are dropped. Case two reads c into y, yet c itself is not
    // selected.
    EXPECT_EQ(column_texts(builder), c.selected) << c.what;
  }
}

// The other side's columns are inputs of the pairs alone: where "_right"
// would name two columns of the joined table alike, the join takes a suffix
// of its own, and each right-hand reference reads the column it names.
TEST(WithColumnsFrom, TakesASuffixOfItsOwnWhereRightHandNamesWouldRepeat) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> left, right;
    std::vector<std::pair<const char*, const char*>> pairs;  // (name, right column)
    std::string with_columns;
    Texts selected;
  };
  // The first case: right b would become b_right, which right already has. The second: right price
  // would become price_right, which left already has. join_in_place refuses both clashes, but here
  // the join draws its own suffix.
  const Case cases[] = {
      {"the right side holds b and b_right beside a left b",
       {"a", "b"},
       {"a", "b", "b_right"},
       {{"x", "b"}, {"y", "b_right"}},
       R"({"WithColumns":[["x",{"Value":{"Node":["T","b_right@#######"]}}],)"
       R"(["y",{"Value":{"Node":["T","b_right"]}}]]})",
       {"a", "b", "x", "y"}},
      {"the left side holds price and price_right",
       {"a", "price", "price_right"},
       {"a", "price"},
       {{"p", "price"}},
       R"({"WithColumns":[["p",{"Value":{"Node":["T","price_right@#######"]}}]]})",
       {"a", "price", "price_right", "p"}},
  };
  for (const Case& c : cases) {
    TableBuilder builder = builder_over("L", c.left);
    std::vector<ColumnExpression> columns;
    for (const auto& [name, read] : c.pairs) {
      // Each pair reads one right column by name through the right sentinel.
      columns.emplace_back(ColumnName(name), ref_expr(kRightSentinel, read));
    }
    ok(builder.with_columns_from_in_place(builder_over("O", c.right), std::move(columns),
                                          JoinMode::Left, on_a()));
    const Join& join = std::get<Join>(builder.nodes().back().spec);
    // The suffix gets a drawn id, e.g. right b is read as "b_right@#######" in the first case.
    EXPECT_EQ(masked(join.suffix.value_or("")), "_right@#######") << c.what;
    EXPECT_EQ(testing::ops_json(builder), columns_from_ops(c.with_columns, c.selected)) << c.what;
    // Whatever the suffix, the right columns that no pair reads are gone.
    EXPECT_EQ(column_texts(builder), c.selected) << c.what;
    // The resulting builder also builds.
    EXPECT_TRUE(std::move(builder).build().has_value()) << c.what;
  }
}

// A pair reading a column that an earlier pair writes reads the joined
// table's (the earlier pair writes under a drawn name that the closing
// Select names back); where the joined table has no such column, the call
// is refused, both builders as they were.
TEST(WithColumnsFrom, APairReadingAnEarlierPairsColumnReadsTheJoinedTables) {
  using Pairs = std::vector<ColumnExpression>;
  // O has a and c. Redefining the own b as right c would hide the joined table's b from a later
  // pair, so b is written under a drawn name, and the Select names it back to b.
  const WithColumnsFromCase cases[] = {
      {"the pair read later, not the first one, writes under a drawn name",
       [] {
         return Pairs{{ColumnName("z"), ref_expr(kLeftSentinel, "a")},
                      {ColumnName("b"), ref_expr(kRightSentinel, "c")},
                      {ColumnName("y"), ref_expr(kLeftSentinel, "b")}};
       },
       R"({"WithColumns":[["z",{"Value":{"Node":["T","a"]}}],)"
       R"(["b@#######",{"Value":{"Node":["T","c"]}}],)"
       R"(["y",{"Value":{"Node":["T","b"]}}]]})",
       {"a", "z", "b", "y"}},
      {"read through col()",
       [] {
         return Pairs{{ColumnName("b"), ref_expr(kRightSentinel, "c")},
                      {ColumnName("y"), col("b")}};
       },
       R"({"WithColumns":[["b@#######",{"Value":{"Node":["T","c"]}}],)"
       R"(["y",{"Value":{"Node":"b"}}]]})",
       {"a", "b", "y"}},
  };
  for (const WithColumnsFromCase& c : cases) {
    TableBuilder builder = builder_over("L", {"a", "b"});
    // Same sides in every case: L with a and b, O with a and c.
    ok(builder.with_columns_from_in_place(builder_over("O", {"a", "c"}), c.columns(),
                                          JoinMode::Left, on_a()));
    // The redefined own b moves among the new columns, read from its drawn name.
    EXPECT_EQ(testing::ops_json(builder),
              columns_from_ops(c.with_columns, c.selected, {{"b", "b@#######"}}))
        << c.what;
  }

  // Neither table has x: read in order, y would be x; read at once, nothing.
  for (const char* read : {"__LEFT__", "__RIGHT__", ""}) {
    TableBuilder builder = builder_over("L", {"a", "b"});
    const TableBuilder before = builder;
    TableBuilder other = builder_over("O", {"a", "c"});
    // x is new and y reads x. Neither table has x, so the call is refused.
    Pairs pairs{{ColumnName("x"), ref_expr(kRightSentinel, "c")},
                {ColumnName("y"), ref_expr(read, "x")}};
    Expected<void, JoinRefused> refused = builder.with_columns_from_in_place(
        std::move(other), std::move(pairs), JoinMode::Left, on_a());
    ASSERT_FALSE(refused.has_value()) << read;
    // The error must be the EarlierPairRead alternative, naming x.
    const auto* earlier = std::get_if<EarlierPairRead>(&refused.error());
    ASSERT_NE(earlier, nullptr) << read;
    EXPECT_EQ(earlier->column.view(), "x");
    // The message names the pair and the column, and suggests a second call.
    EXPECT_NE(earlier->message.find(R"(the pair "y" reads the column "x")"), std::string::npos)
        << earlier->message;
    EXPECT_NE(earlier->message.find("in a second call"), std::string::npos) << earlier->message;
    // Both builders are unchanged, including `other`, which was passed with std::move.
    EXPECT_EQ(builder, before) << read;
    EXPECT_EQ(other, builder_over("O", {"a", "c"})) << read;
  }
}

// The node parts of what the new column of `priced()` reads, masked.
Texts new_column_reads(const TableBuilder& builder) {
  // Logs every value node reference in the table's first operation, the WithColumns. The first two
  // are the resolved right c and elsewhere/b.
  testing::RefLog log;
  visit_value_node_refs(builder.table().table_operations[0], log);
  return Texts{masked(log.seen.at(0)), masked(log.seen.at(1))};
}

// A table with a column from another one, which reads the table by its own
// name, and one reference to another node.
TableBuilder priced() {
  // L has a source node s, and x adds right c to another node's b.
  TableBuilder builder = builder_over("L", {"a", "b"}, {sql("s", "a")});
  std::vector<ColumnExpression> columns;
  columns.emplace_back(ColumnName("x"), Expression(Expression::BinaryExpression{
                                            BinaryOperator::Add, share(ref_expr("__RIGHT__", "c")),
                                            share(ref_expr("elsewhere", "b"))}));
  ok(builder.with_columns_from_in_place(builder_over("O", {"a", "c"}), std::move(columns),
                                        JoinMode::Left, on_a()));
  return builder;
}

TEST(WithColumnsFrom, TheNewColumnsReadTheTableUnderTheNameItHasLast) {
  TableBuilder builder = priced();
  // Renaming the builder moves the resolved reference to the new name, P/c.
  builder.set_name(BranchId("P"));
  EXPECT_EQ(new_column_reads(builder), (Texts{"P/c", "elsewhere/b"}));
  // An added operation leaves the WithColumns at index 0, and a later rename still reaches it.
  builder.append_operation(table_op::Filter{Condition::True{}});
  builder.set_name(BranchId("Q"));
  EXPECT_EQ(new_column_reads(builder), (Texts{"Q/c", "elsewhere/b"}));

  // A copy renamed on its own leaves the original as it was.
  TableBuilder copy = builder;
  // Renaming the copy changes only the copy's references.
  copy.set_name(BranchId("R"));
  EXPECT_EQ(new_column_reads(copy), (Texts{"R/c", "elsewhere/b"}));
  EXPECT_EQ(new_column_reads(builder), (Texts{"Q/c", "elsewhere/b"}));

  // A breakdown's table takes the name of a node of its own (kept apart).
  builder.take_name(BranchId("s"));
  EXPECT_EQ(new_column_reads(builder), (Texts{"s/c", "elsewhere/b"}));
  EXPECT_EQ(node_names(builder.nodes()).front(), "s@#######");

  // A table renamed where builders meet (here as a fork's one branch named
  // like a different node of the input), then renamed by the program.
  TableBuilder branch = priced();
  // The branch's node name, which the input below reuses for a different node.
  const NodeName met = branch.node_name();
  // The input holds a node named like the branch, whose table reads in/a. Its current table reads
  // that node's column a.
  TableBuilder input({Node{met, Table{{ref("in", "a")}, {}}, std::nullopt}},
                     Table{{ValueNodeRef(met, ColumnName("a"))}, {}}, BranchId("I"));
  std::vector<TableBuilder> branches;
  branches.push_back(std::move(branch));
  Fork fork;
  // Closing the fork has to rename the branch's table, since its name is taken in the input. The
  // references follow the new name.
  TableBuilder closed = ok(TableBuilder::close_fork(branches, input, fork, BranchId("f"),
                                                    TableBuilder::NoBranches::KeepInput));
  ASSERT_NE(closed.node_name(), met);
  // The new column reads the closed table under its drawn name.
  EXPECT_EQ(new_column_reads(closed), (Texts{masked(closed.name().view()) + "/c", "elsewhere/b"}));
  closed.set_name(BranchId("U"));
  // A later rename moves the reference again.
  EXPECT_EQ(new_column_reads(closed), (Texts{"U/c", "elsewhere/b"}));
}

TEST(JoinDocument, JoinThenColumnsFromAnotherTable) {
  TableBuilder orders = builder_over("orders", {"id", "amount"});
  TableBuilder customers = builder_over("customers", {"id", "name"});
  std::vector<JoinKey> on;
  on.emplace_back(col("id"), col("id"));
  // id is on both sides, so the right id becomes id_right.
  ok(orders.join_in_place(std::move(customers), JoinMode::Inner, on, std::nullopt));
  // A Cross join with no keys. The right amount clashes with the left amount, so converted reads
  // amount_right from the new table.
  ok(orders.with_columns_from_in_place(builder_over("rates", {"amount"}),
                                       {{ColumnName("converted"), ref_expr("__RIGHT__", "amount")}},
                                       JoinMode::Cross, {}));

  const std::vector<Node> nodes = ok(std::move(orders).build());
  // The indented document, with drawn ids masked so it can be compared as fixed text.
  const std::string indented = masked(write_node_document(nodes));
  EXPECT_EQ(indented, R"([
  {
    "name": "orders",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "in",
          "id"
        ],
        [
          "in",
          "amount"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "customers",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "in",
          "id"
        ],
        [
          "in",
          "name"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "join_orders_customers@#######",
    "spec": {
      "type": "Join",
      "left": "orders",
      "right": "customers",
      "join_mode": "Inner",
      "join_on": [
        [
          {
            "Value": {
              "Node": "id"
            }
          },
          {
            "Value": {
              "Node": "id"
            }
          }
        ]
      ],
      "suffix": "_right",
      "left_branch_name": null,
      "right_branch_name": null
    }
  },
  {
    "name": "join_orders_customers@#######_table@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "join_orders_customers@#######",
          "id"
        ],
        [
          "join_orders_customers@#######",
          "amount"
        ],
        [
          "join_orders_customers@#######",
          "id_right"
        ],
        [
          "join_orders_customers@#######",
          "name"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "rates",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "in",
          "amount"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "join_join_orders_customers@#######_table@#######_rates@#######",
    "spec": {
      "type": "Join",
      "left": "join_orders_customers@#######_table@#######",
      "right": "rates",
      "join_mode": "Cross",
      "join_on": [],
      "suffix": "_right",
      "left_branch_name": null,
      "right_branch_name": null
    }
  },
  {
    "name": "join_join_orders_customers@#######_table@#######_rates@#######_table@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "join_join_orders_customers@#######_table@#######_rates@#######",
          "id"
        ],
        [
          "join_join_orders_customers@#######_table@#######_rates@#######",
          "amount"
        ],
        [
          "join_join_orders_customers@#######_table@#######_rates@#######",
          "id_right"
        ],
        [
          "join_join_orders_customers@#######_table@#######_rates@#######",
          "name"
        ],
        [
          "join_join_orders_customers@#######_table@#######_rates@#######",
          "amount_right"
        ]
      ],
      "table_operations": [
        {
          "WithColumns": [
            [
              "converted",
              {
                "Value": {
                  "Node": [
                    "join_join_orders_customers@#######_table@#######_rates@#######_table@#######",
                    "amount_right"
                  ]
                }
              }
            ]
          ]
        },
        {
          "Select": [
            [
              "id",
              {
                "Value": {
                  "Node": "id"
                }
              }
            ],
            [
              "amount",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ],
            [
              "id_right",
              {
                "Value": {
                  "Node": "id_right"
                }
              }
            ],
            [
              "name",
              {
                "Value": {
                  "Node": "name"
                }
              }
            ],
            [
              "converted",
              {
                "Value": {
                  "Node": "converted"
                }
              }
            ]
          ]
        }
      ]
    }
  }
])");
  // The compact layout must be the indented text with its layout stripped.
  EXPECT_EQ(masked(write_node_document(nodes, json::Layout::Compact)),
            testing::strip_layout(indented));
}

}  // namespace
}  // namespace orvik::dsl
