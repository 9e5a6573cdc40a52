// One name, one column: each operation a program asks for refuses a table
// that would hold two columns of one name, and leaves its builder as it was.
#include "orvik/dsl/repeated_column.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "breakdown_cases.hpp"
#include "dsl_cases.hpp"
#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/join.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/dsl/unpivot_builder.hpp"

namespace orvik::dsl {
namespace {

using testing::builder_over;
using testing::col;
using testing::column_texts;
using testing::names;
using testing::ref_expr;
using testing::Texts;

using Rename = std::pair<ColumnName, ColumnName>;

// Builds the rename list in the order given, turning each (from, to) pair of C strings into a pair
// of ColumnName values for try_rename.
std::vector<Rename> renames(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<Rename> out;
  for (const auto& [from, to] : pairs) out.emplace_back(ColumnName(from), ColumnName(to));
  return out;
}

// Pairs each source name, as the column expression col(source), with its alias; this is the input
// try_select_as takes.
std::vector<std::pair<Expression, ColumnName>> selections(
    std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<std::pair<Expression, ColumnName>> out;
  for (const auto& [source, alias] : pairs) out.emplace_back(col(source), ColumnName(alias));
  return out;
}

// One table operation run on a fresh builder over T(a, b, c). It either expects a refusal naming
// `repeated` with the builder unchanged, or success leaving exactly `columns` in that order.
struct ColumnCase {
  const char* what;
  std::function<Expected<void, RepeatedColumn>(TableBuilder&)> call;
  // The repeated column, or null when the call is taken.
  const char* repeated;
  // The columns afterwards, when taken.
  Texts columns;
};

// Traces on a, b, c: renaming b to a while a stays gives a, a, c and is refused; a swap passes
// because names are judged only once every rename has been applied; renaming the absent z changes
// nothing and so repeats nothing.
TEST(RepeatedColumn, ColumnOperationsRefuseTwoColumnsOfOneName) {
  const ColumnCase cases[] = {
      {"rename onto a column that stays",
       [](TableBuilder& b) {
         // a is not renamed, so the result would be a, a, c.
         return b.try_rename(renames({{"b", "a"}}));
       },
       "a",
       {}},
      {"two columns renamed to one name",
       [](TableBuilder& b) {
         // Both a and b become x, giving x, x, c.
         return b.try_rename(renames({{"a", "x"}, {"b", "x"}}));
       },
       "x",
       {}},
      {"a swap is judged after the whole call",
       [](TableBuilder& b) {
         // Judged one pair at a time, a to b would meet the b still there; judged on the result b,
         // a, c, each name appears once.
         return b.try_rename(renames({{"a", "b"}, {"b", "a"}}));
       },
       nullptr,
       {"b", "a", "c"}},
      {"renaming a column that is not there changes nothing",
       [](TableBuilder& b) {
         return b.try_rename(renames({{"z", "a"}}));
       },
       nullptr,
       {"a", "b", "c"}},
      {"a column listed twice",
       [](TableBuilder& b) {
         // a is asked for twice even though the table has a only once.
         return b.try_select(names({"a", "a", "b"}));
       },
       "a",
       {}},
      {"distinct names are selected",
       [](TableBuilder& b) {
         // The selection's order becomes the column order: c, a.
         return b.try_select(names({"c", "a"}));
       },
       nullptr,
       {"c", "a"}},
      {"two selections of one alias",
       [](TableBuilder& b) {
         // Two different sources under one alias x are refused.
         return b.try_select_as(selections({{"a", "x"}, {"b", "x"}}));
       },
       "x",
       {}},
      {"one column under two aliases",
       [](TableBuilder& b) {
         // One source may be taken twice when the aliases differ; only x and y remain.
         return b.try_select_as(selections({{"a", "x"}, {"a", "y"}}));
       },
       nullptr,
       {"x", "y"}},
      {"a row number named like a column",
       [](TableBuilder& b) { return b.try_with_row_number(ColumnName("b"), std::nullopt); },
       "b",
       {}},
      {"a row number of a new name",
       [](TableBuilder& b) { return b.try_with_row_number(ColumnName("n"), 1u); },
       nullptr,
       {"a", "b", "c", "n"}},
  };
  for (const ColumnCase& c : cases) {
    // A fresh builder per case keeps one case's change from reaching the next.
    TableBuilder builder = builder_over("T", {"a", "b", "c"});
    // Copy taken before the call so that a refusal can be shown to leave every part of the builder
    // as it was.
    const TableBuilder before = builder;
    Expected<void, RepeatedColumn> result = c.call(builder);
    if (c.repeated == nullptr) {
      ok(std::move(result));
      EXPECT_EQ(column_texts(builder), c.columns) << c.what;
      continue;
    }
    // A failed ASSERT returns from the whole TEST body, so the cases after it do not run.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().column.view(), c.repeated) << c.what;
    // The message must name the column in double quotes, e.g. "a" for the first case; the message
    // is printed when this fails.
    EXPECT_NE(result.error().message.find(std::string("\"") + c.repeated + "\""), std::string::npos)
        << result.error().message;
    EXPECT_EQ(builder, before) << c.what;
  }
}

// The core's own steps may leave a name twice (a Select as given): a check
// after them judges the whole table, until a checked step leaves each name
// once again.
TEST(RepeatedColumn, AfterTheCoresOwnStepsARenameJudgesTheWholeTable) {
  TableBuilder builder = builder_over("T", {"a", "b", "c"});
  // Unchecked: this leaves a, a, b, with a twice.
  builder.select_in_place(names({"a", "a", "b"}));
  // The row number is taken although a already repeats, since n itself is new, giving a, a, b, n.
  ok(builder.try_with_row_number(ColumnName("n"), std::nullopt));
  const TableBuilder before = builder;
  // Renaming b to x adds no repeat of its own, yet it is refused with a, the repeat left by
  // select_in_place.
  Expected<void, RepeatedColumn> renamed = builder.try_rename(renames({{"b", "x"}}));
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().column.view(), "a");
  EXPECT_EQ(builder, before);

  // This checked select leaves each name once again, so the swap below is judged on b, a, n alone.
  ok(builder.try_select(names({"a", "b", "n"})));
  ok(builder.try_rename(renames({{"a", "b"}, {"b", "a"}})));
  EXPECT_EQ(column_texts(builder), (Texts{"b", "a", "n"}));
  // n becomes a while a stays, which gives a twice.
  Expected<void, RepeatedColumn> onto_kept = builder.try_rename(renames({{"n", "a"}}));
  ASSERT_FALSE(onto_kept.has_value());
  EXPECT_EQ(onto_kept.error().column.view(), "a");
}

// Many columns take the table past the inline list, grown as names come
// (held in the finder, then allocated, then allocated again) or made at once
// for the names expected.
TEST(RepeatedColumn, FinderFindsARepeatPastItsInlineNames) {
  std::vector<ColumnName> columns;
  // 150 distinct names, c0 to c149.
  for (int i = 0; i < 150; ++i) columns.emplace_back("c" + std::to_string(i));
  // With 0 the finder grows as names come; with 151 it is sized up front for all 150 names plus
  // the repeat.
  for (std::size_t expected : {std::size_t{0}, std::size_t{151}})
    for (std::size_t repeat :
         {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{15}, std::size_t{16},
          std::size_t{39}, std::size_t{100}, std::size_t{149}}) {
      // listed is c0 to c149 followed by a second copy of columns[repeat], 151 names in all.
      std::vector<ColumnName> listed = columns;
      listed.push_back(columns[repeat]);
      RepeatFinder finder(expected);
      // A fresh finder holds no name.
      EXPECT_FALSE(finder.contains(columns[repeat]));
      // listed.size() (151) stands for "no repeat seen".
      std::size_t found = listed.size();
      for (std::size_t i = 0; i < listed.size(); ++i) {
        // repeats records a name when it is first seen and reports true only when it sees it
        // again.
        if (finder.repeats(listed[i])) {
          found = i;
          break;
        }
      }
      // The first repeat must be at index 150, the appended copy, so no earlier name is mistaken
      // for a repeat.
      EXPECT_EQ(found, columns.size()) << repeat;
      EXPECT_TRUE(finder.contains(columns[repeat])) << repeat;
      // c150 was never listed, so growing the finder must not make it appear.
      EXPECT_FALSE(finder.contains(ColumnName("c150"))) << repeat;
    }
}

TEST(RepeatedColumn, WithColumnsFromRefusesRepeatsBeforeJoining) {
  std::vector<JoinKey> on;
  // The join key matches a on both sides.
  on.emplace_back(col("a"), col("a"));
  {
    TableBuilder left = builder_over("L", {"a", "b"});
    const TableBuilder before = left;
    std::vector<ColumnExpression> columns;
    columns.emplace_back(ColumnName("x"), ref_expr(kRightSentinel, "c"));
    // A second output column named x, drawn this time from the left side's b.
    columns.emplace_back(ColumnName("x"), ref_expr(kLeftSentinel, "b"));
    Expected<void, JoinRefused> result =
        left.with_columns_from_in_place(builder_over("O", {"c"}), columns, JoinMode::Left, on);
    ASSERT_FALSE(result.has_value());
    // The error is a variant; std::get throws if it holds anything other than a RepeatedColumn.
    EXPECT_EQ(std::get<RepeatedColumn>(result.error()).column.view(), "x");
    EXPECT_EQ(left, before);
  }
}

TEST(RepeatedColumn, GroupByKeysAndSourceMappings) {
  GroupBy spec{{ValueNodeRef("region"), ValueNodeRef("city"), ValueNodeRef("region")},
               {},
               Condition::True{}};
  // repeated_key points at the repeated key, here the second region, or is null when each key
  // appears once.
  ASSERT_NE(repeated_key(spec), nullptr);
  EXPECT_EQ(repeated_key(spec)->view(), "region");
  // Dropping the last region leaves region, city.
  spec.attributes.pop_back();
  EXPECT_EQ(repeated_key(spec), nullptr);

  Builder sources;
  for (const char* column : {"a", "b"}) {
    sources.col_mappings.push_back(ColMapping{ColumnName(column), ColumnName(column)});
  }
  ok(sources.check_columns());
  // a mapped to a a second time repeats the target a.
  sources.col_mappings.push_back(ColMapping{ColumnName("a"), ColumnName("a")});
  Expected<void, RepeatedColumn> checked = sources.check_columns();
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().column.view(), "a");
}

TEST(RepeatedColumn, UnpivotOutputNames) {
  struct UnpivotCase {
    const char* what;
    std::function<void(UnPivotBuilder&)> fill;
    const char* repeated;
  };
  const UnpivotCase cases[] = {
      {"retained twice",
       [](UnPivotBuilder& u) {
         // id is retained twice.
         u.add_retained_columns({"id", "id"});
       },
       "id"},
      {"a target that is retained",
       [](UnPivotBuilder& u) {
         u.add_retained_column("id");
         // The target id clashes with the retained id.
         u.add_column_mapping("price", "id");
       },
       "id"},
      {"an index named like a target",
       [](UnPivotBuilder& u) {
         u.add_column_mapping("price", "value");
         // The index takes the name of the target value.
         u.with_index_name("value");
       },
       "value"},
      {"two optional names alike",
       [](UnPivotBuilder& u) {
         u.with_write_unpivoted_column_name("n");
         u.with_attribute_index_name("n");
       },
       "n"},
      {"several mappings into one target make one column",
       [](UnPivotBuilder& u) {
         // price and cost both map into value, which is one output column, so id, value and
         // attribute are distinct.
         u.add_retained_column("id");
         u.add_column_mapping("price", "value");
         u.add_column_mapping("cost", "value");
         u.with_write_unpivoted_column_name("attribute");
       },
       nullptr},
  };
  for (const UnpivotCase& c : cases) {
    // Each case starts from a fresh builder over t(id, price, cost).
    UnPivotBuilder unpivot(builder_over("t", {"id", "price", "cost"}));
    c.fill(unpivot);
    Expected<void, RepeatedColumn> checked = unpivot.check_output_columns();
    if (c.repeated == nullptr) {
      ok(std::move(checked));
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error().column.view(), c.repeated) << c.what;
  }
}

TEST(RepeatedColumn, BreakdownScalarColumns) {
  BreakdownBuilder result =
      breakdown(testing::source({"region", "amount"}), "s", testing::column_names({"region"}),
                {testing::sum_of("amount")}, Condition::True{}, {}, std::nullopt);
  ok(result.add_scalar_column(ColumnName("source"), PredicateValue::String{"web"}));
  // Each name is already taken: amount, the NODE_ names and source, the last one added just above.
  for (const char* taken : {"amount", "NODE_ID", "NODE_ORDER_PATH", "NODE_ORDER_3", "source"}) {
    Expected<void, RepeatedColumn> added =
        result.add_scalar_column(ColumnName(taken), PredicateValue::Int{1});
    ASSERT_FALSE(added.has_value()) << taken;
    EXPECT_EQ(added.error().column.view(), taken);
    // A refused add leaves only source among the scalar columns.
    EXPECT_EQ(result.scalar_columns.size(), 1u) << taken;
  }
}

TEST(SideReference, FoundAnywhereInAnExpressionOrCondition) {
  // A plain column refers to no join side.
  EXPECT_EQ(side_reference(col("a")), nullptr);
  // A reference to a node other than the two side sentinels is not a side reference.
  EXPECT_EQ(side_reference(ref_expr("elsewhere", "a")), nullptr);
  // b + (c * right.d): the side reference lies two levels down.
  Expression deep(Expression::BinaryExpression{
      BinaryOperator::Add, share(col("b")),
      share(Expression(Expression::BinaryExpression{BinaryOperator::Multiply, share(col("c")),
                                                    share(ref_expr(kRightSentinel, "d"))}))});
  const ValueNodeRef* found = side_reference(deep);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->column.view(), "d");
  Condition condition(
      Condition::Equals{share(ref_expr(kLeftSentinel, "a")), share(col("b")), false});
  ASSERT_NE(side_reference(condition), nullptr);
  // Found on the equality's left operand; the reference keeps the left sentinel as its node.
  EXPECT_EQ(side_reference(condition)->node.view(), kLeftSentinel);
}

}  // namespace
}  // namespace orvik::dsl
