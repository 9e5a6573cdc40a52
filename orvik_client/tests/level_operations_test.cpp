/*
 * Tests cover how a Breakdown record becomes tables. build_column_level_expressions gives each
 * level its per-level columns, keyed by base name in byte order, and every column name carries one
 * generated id. level_aggregation_expression maps each aggregation kind to its expression.
 * breakdown and apply_breakdown_to fill a BreakdownBuilder. Its input table gets each level's
 * columns, deepest level first, each followed by that level's operations, and then there is a fork
 * and one branch table per level. Expected operations are compared as JSON text built by the
 * helpers below, with generated ids passed through mask_generated so that runs with different ids
 * compare equal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "breakdown_cases.hpp"
#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/level_columns.hpp"
#include "orvik/breakdown/level_operations.hpp"

namespace orvik {
namespace {

using testing::col_json;
using testing::column_texts;
using testing::concat_json;
using testing::int_json;
using testing::json_of;
using testing::key_text_json;
using testing::mask_generated;
using testing::op_json;
using testing::op_texts;
using testing::path_json;
using testing::ref;
using testing::source;
using testing::str_json;
using testing::sum_of;
using testing::Texts;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Pairs an operation with the levels it applies to; a nullopt range applies it to every level.
LevelOperationEntry entry(std::optional<LevelRange> range, LevelOperation operation) {
  return LevelOperationEntry{range, std::move(operation)};
}

// A one-key Sort, descending unless asked otherwise; the third SortBy field, nulls_last, is false.
LevelOperation sort_by(std::string_view column, bool descending = true) {
  return level_op::Sort{{SortBy{testing::col(column), descending, false}}};
}

// A Filter keeping rows whose amount is greater than zero, so the level's amount column shows up
// in the Filter's text.
LevelOperation amount_positive() {
  return level_op::Filter{testing::cond(R"({"Greater":[{"Value":{"Node":"amount"}},)"
                                        R"({"Value":{"Int":0}}]})")};
}

// Builds a record from plain column keys with a True filter, so no leading Filter is added. The
// aggregations default to a single Sum of amount.
Breakdown record_of(std::vector<std::string> keys, std::vector<LevelOperationEntry> operations,
                    std::vector<Aggregation> aggregations = {sum_of("amount")}) {
  std::vector<ValueNodeRef> attributes;
  for (const std::string& key : keys) attributes.emplace_back(key);
  return Breakdown(std::move(attributes), std::move(aggregations), Condition(Condition::True{}),
                   std::nullopt, std::move(operations));
}

// Expected JSON of a window: the input expression partitioned by the given columns, with no
// ordering and the GroupsToRows option.
std::string over_json(const std::string& input, const Texts& keys) {
  std::string out = R"({"Over":{"input":)" + input + R"(,"partition_by":[)";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i > 0 ? "," : "") + col_json(keys[i]);
  return out + R"(],"order_by":null,"options":"GroupsToRows"}})";
}

// The per-level columns of one level, in byte order of the base names:
// LEVEL_NAME, LEVEL_VALUE, NODE_ID, NODE_NAME, PARENT_NODE_ID, amount.
std::string level_columns_op(std::size_t n, const Texts& all_keys) {
  // keys is the level's own path, the first n keys, and parent_keys drops its last one; at level 0
  // both are empty.
  const Texts keys(all_keys.begin(), all_keys.begin() + static_cast<std::ptrdiff_t>(n));
  const Texts parent_keys(keys.begin(), keys.end() - (n == 0 ? 0 : 1));
  // Level 0 has no partition keys, so its expressions stay unwindowed. Every deeper level windows
  // each expression over its own keys, giving one value per node.
  auto windowed = [&](const std::string& e) { return n == 0 ? e : over_json(e, keys); };
  auto column = [&](const char* base) {
    return "LEVEL_" + std::to_string(n) + "_" + base + "_@#######";
  };
  // The root's parent id is a concatenation of a single null string. Every other level joins its
  // parent's path with ":".
  const std::string parent = n == 0 ? concat_json({R"({"Value":{"Null":"String"}})"}, ":", false)
                                    : concat_json(path_json(parent_keys), ":", false);
  // The root's name is the literal "root"; any other node is named by the text of its last key.
  const std::string node_name =
      n == 0 ? str_json("root")
             : concat_json({key_text_json(keys.back()), str_json("")}, "", false);
  // Upper-case base names sort before "amount" in byte order, which gives this entry order.
  const std::pair<std::string, std::string> entries[] = {
      {column("LEVEL_NAME"), str_json(n == 0 ? "totals" : keys.back())},
      {column("LEVEL_VALUE"), int_json(static_cast<long long>(n))},
      {column("NODE_ID"), concat_json(path_json(keys), ":", true)},
      {column("NODE_NAME"), node_name},
      {column("PARENT_NODE_ID"), parent},
      {column("amount"), R"({"AggExpression":{"Sum":)" + col_json("amount") + "}}"},
  };
  std::string out = R"({"WithColumns":[)";
  bool first = true;
  for (const auto& [name, expression] : entries) {
    // Each column is written as a [name, expression] pair.
    out += (first ? "" : ",") + std::string(R"([")") + name + R"(",)" + windowed(expression) + "]";
    first = false;
  }
  return out + "]}";
}

// Expected Select keeping each listed column under its own name.
std::string own_select(const Texts& columns) {
  std::string out = R"({"Select":[)";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += (i > 0 ? "," : "") + std::string(R"([")") + columns[i] + R"(",)" + col_json(columns[i]) +
           "]";
  }
  return out + "]}";
}

Texts per_level_columns(std::size_t n) {
  Texts out;
  for (const char* base :
       {"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount"}) {
    out.push_back("LEVEL_" + std::to_string(n) + "_" + base + "_@#######");
  }
  return out;
}

// The builder's column names with generated ids masked, so they can be compared with fixed text.
Texts masked_columns(const dsl::TableBuilder& builder) {
  Texts out;
  for (const std::string& column : column_texts(builder)) out.push_back(mask_generated(column));
  return out;
}

TEST(LevelColumnMap, EveryLevelInByteOrderWithOneId) {
  // Keys with node parts of their own: the windows partition by the
  // references as stored.
  Breakdown record({ref("t", "region"), ref("t", "city")}, {sum_of("amount")},
                   Condition(Condition::True{}), std::nullopt, {});
  // Two keys give three levels: 0, 1 and 2.
  const LevelColumnMap map = build_column_level_expressions(record);
  ASSERT_EQ(map.size(), 3u);

  std::string id;
  for (const auto& [level, columns] : map) {
    Texts bases;
    for (const auto& [base, column] : columns) {
      bases.push_back(base.str());
      const std::string prefix = "LEVEL_" + std::to_string(level) + "_" + base.str() + "_";
      ASSERT_TRUE(column.column.starts_with(prefix)) << column.column;
      const std::string suffix = column.column.substr(prefix.size());
      // The first suffix seen becomes the id that every column of every level must share.
      if (id.empty()) id = suffix;
      EXPECT_EQ(suffix, id);
    }
    EXPECT_EQ(bases, (Texts{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID",
                            "amount"}));
  }
  EXPECT_EQ(mask_generated(id), "@#######");

  const std::span<const ValueNodeRef> keys(record.attributes);
  // Level 0's node id is not windowed: it equals create_node_id over zero keys directly, while
  // level 2 wraps the same call in an Over.
  EXPECT_EQ(map.at(0).at(ColumnName("NODE_ID")).expression, create_node_id(keys.first(0), ":"));
  EXPECT_EQ(json_of(map.at(2).at(ColumnName("NODE_ID")).expression),
            R"({"Over":{"input":)" + json_of(create_node_id(keys, ":")) +
                R"(,"partition_by":[{"Value":{"Node":["t","region"]}},)"
                R"({"Value":{"Node":["t","city"]}}],"order_by":null,"options":"GroupsToRows"}})");
  EXPECT_EQ(json_of(map.at(1).at(ColumnName("PARENT_NODE_ID")).expression),
            R"({"Over":{"input":)" + json_of(create_parent(keys.first(1), ":")) +
                R"(,"partition_by":[{"Value":{"Node":["t","region"]}}],"order_by":null,)"
                R"("options":"GroupsToRows"}})");
  // A second call draws a new id.
  const LevelColumnMap again = build_column_level_expressions(record);
  EXPECT_NE(again.at(0).begin()->second.column, map.at(0).begin()->second.column);
}

TEST(LevelColumnMap, AggregationColumnsSortByBytesAndTheLastOfANameWins) {
  // In byte order "Amount" sorts before the LEVEL_ columns and "zeta" after them. The later Avg of
  // zeta replaces its Sum, and the Median over NODE_ID replaces the level's own NODE_ID entry.
  Breakdown record = record_of(
      {"region"}, {},
      {sum_of("Amount"), sum_of("zeta"), Aggregation(Aggregation::Avg{ValueNodeRef("zeta")}),
       Aggregation(Aggregation::Median{ValueNodeRef("NODE_ID")})});
  const LevelColumnMap map = build_column_level_expressions(record);
  const LevelColumns& level = map.at(0);
  Texts bases;
  for (const auto& [base, column] : level) bases.push_back(base.str());
  EXPECT_EQ(bases, (Texts{"Amount", "LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME",
                          "PARENT_NODE_ID", "zeta"}));
  EXPECT_EQ(json_of(level.at(ColumnName("zeta")).expression),
            R"({"AggExpression":{"Mean":)" + col_json("zeta") + "}}");
  // An aggregation over a column named NODE_ID takes that entry's place.
  EXPECT_EQ(json_of(level.at(ColumnName("NODE_ID")).expression),
            R"({"AggExpression":{"Median":)" + col_json("NODE_ID") + "}}");
  // The replaced entry keeps the level column's generated name; only its expression changes.
  EXPECT_EQ(mask_generated(level.at(ColumnName("NODE_ID")).column), "LEVEL_0_NODE_ID_@#######");
}

TEST(LevelColumnMap, AggregationExpressions) {
  const ValueNodeRef price("price");
  const ValueNodeRef qty("qty");
  const std::string product = R"({"BinaryExpression":{"operator":"Multiply","left":)" +
                              col_json("price") + R"(,"right":)" + col_json("qty") + "}}";
  // Avg is written as Mean. The weighted sum and weighted median apply Sum and Median to price *
  // qty. Unique gives the value when a group has exactly one distinct value (NUnique equals 1),
  // and otherwise a Null built from the column.
  const std::pair<Aggregation, std::string> cases[] = {
      {Aggregation(Aggregation::Sum{price}),
       R"({"AggExpression":{"Sum":)" + col_json("price") + "}}"},
      {Aggregation(Aggregation::Avg{price}),
       R"({"AggExpression":{"Mean":)" + col_json("price") + "}}"},
      {Aggregation(Aggregation::Median{price}),
       R"({"AggExpression":{"Median":)" + col_json("price") + "}}"},
      {Aggregation(Aggregation::WeightedSum{price, qty}),
       R"({"AggExpression":{"Sum":)" + product + "}}"},
      // The weighted average itself: Sum(value * weight) / Sum(weight).
      {Aggregation(Aggregation::WeightedAvg{price, qty}),
       R"({"BinaryExpression":{"operator":"Divide","left":{"AggExpression":{"Sum":)" + product +
           R"(}},"right":{"AggExpression":{"Sum":)" + col_json("qty") + "}}}}"},
      {Aggregation(Aggregation::WeightedMedian{price, qty}),
       R"({"AggExpression":{"Median":)" + product + "}}"},
      {Aggregation(Aggregation::Unique{price}),
       R"({"RuleSet":{"rules":[{"condition":{"Equals":[{"AggExpression":{"NUnique":)" +
           col_json("price") + R"(}},{"Value":{"Int":1}},false]},"on_match":)" + col_json("price") +
           R"(,"priority":null}],"default":{"Null":)" + col_json("price") + "}}}"},
  };
  for (const auto& [aggregation, expected] : cases) {
    SCOPED_TRACE(aggregation.variant_name());
    EXPECT_EQ(json_of(level_aggregation_expression(aggregation)), expected);
  }
}

TEST(LevelOperations, WorkedExampleOperationByOperation) {
  // Keys region and category, Sum of amount; level 1 sorted by its amount,
  // descending, and limited to 3 nodes.
  const dsl::TableBuilder input = source({"region", "category", "amount"});
  // Only level 1 falls in the range {1, 2}, so the sort and the limit of 3 apply to it alone.
  BreakdownBuilder result = breakdown(input, "sales", testing::column_names({"region", "category"}),
                                      {sum_of("amount")}, Condition(Condition::True{}),
                                      {entry(LevelRange{1, 2}, sort_by("amount")),
                                       entry(LevelRange{1, 2}, level_op::Limit{std::nullopt, 3})},
                                      std::nullopt);

  const Texts keys = {"region", "category"};
  const Texts ops = op_texts(result.input);
  // There are nine input operations: the columns of levels 2 and 1, then level 1's sort. The limit
  // adds five steps: row number, minimum row number per node, dense rank within each parent, the
  // rank filter, and a Select dropping the helpers. Level 0's columns come last.
  ASSERT_EQ(ops.size(), 9u);
  EXPECT_EQ(ops[0], level_columns_op(2, keys));
  EXPECT_EQ(ops[1], level_columns_op(1, keys));
  EXPECT_EQ(ops[2], R"({"Sort":[{"by":)" + col_json("LEVEL_1_amount_@#######") +
                        R"(,"descending":true,"nulls_last":false}]})");
  // The row number counts rows of the sorted input, so a node's minimum row number marks where its
  // first row stands.
  EXPECT_EQ(ops[3], R"({"WithRowNumber":["BRK_LIMIT_row_number@#######",null]})");
  EXPECT_EQ(ops[4], R"({"WithColumns":[["BRK_LIMIT_min_row_number@#######",)" +
                        over_json(R"({"AggExpression":{"Min":{"input":)" +
                                      col_json("BRK_LIMIT_row_number@#######") +
                                      R"(,"propagate_nans":false}}})",
                                  {"LEVEL_1_NODE_ID_@#######"}) +
                        "]]}");
  // A dense rank of those minimums within each parent gives siblings 1, 2, 3 and so on in sort
  // order. A limit of 3 with no offset gives the bounds 0 and 4, so only ranks 1 to 3 pass the
  // filter.
  EXPECT_EQ(ops[5], R"({"WithColumns":[["BRK_LIMIT_group_rank@#######",)" +
                        over_json(R"({"MathFn":{"Rank":{"input":)" +
                                      col_json("BRK_LIMIT_min_row_number@#######") +
                                      R"(,"rank_options":{"method":"Dense","descending":false},)"
                                      R"("seed":null}}})",
                                  {"LEVEL_1_PARENT_NODE_ID_@#######"}) +
                        "]]}");
  EXPECT_EQ(ops[6], R"({"Filter":{"And":[{"Greater":[)" + col_json("BRK_LIMIT_group_rank@#######") +
                        R"(,{"Value":{"Int":0}}]},{"Less":[)" +
                        col_json("BRK_LIMIT_group_rank@#######") + R"(,{"Value":{"Int":4}}]}]}})");
  // The Select keeps the input's columns and the per-level columns built so far, those of levels 2
  // then 1, and drops the limit's helper columns.
  Texts kept = {"region", "category", "amount"};
  for (std::size_t level : {2, 1}) {
    for (const std::string& column : per_level_columns(level)) kept.push_back(column);
  }
  EXPECT_EQ(ops[7], own_select(kept));
  EXPECT_EQ(ops[8], level_columns_op(0, keys));

  // The fork hands the input's columns and every level's columns over.
  for (const std::string& column : per_level_columns(0)) kept.push_back(column);
  EXPECT_EQ(masked_columns(result.input), kept);
  Texts forked;
  for (const ValueNodeRef& r : result.fork.value_nodes)
    forked.push_back(mask_generated(r.column.str()));
  EXPECT_EQ(forked, kept);
  EXPECT_EQ(mask_generated(result.fork_id.str()), "fork_@#######");
  EXPECT_EQ(result.breakdown_name.view(), "sales");
  EXPECT_EQ(result.aggregation_names, testing::column_names({"amount"}));

  ASSERT_EQ(result.levels.size(), 3u);
  std::string row_number;
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const dsl::TableBuilder& level = result.levels[n].builder;
    // Level n is keyed by the first n keys.
    EXPECT_EQ(result.levels[n].keys, testing::column_names(Texts(keys.begin(), keys.begin() + n)));
    EXPECT_EQ(mask_generated(level.name().str()),
              "fork_@#######table_branch_" + std::to_string(n) + "_@#######");
    const auto& level_ops = level.table().table_operations;
    // Each branch has six operations. Index 1 keeps its own level's rows, 2 numbers rows within
    // each node, 3 keeps row 0 so that one row per node remains, and 5 renames the level's columns
    // to their base names.
    ASSERT_EQ(level_ops.size(), 6u);
    const std::string prefix = "LEVEL_" + std::to_string(n) + "_";
    EXPECT_EQ(op_json(level_ops[1]), R"({"Filter":{"Equals":[)" +
                                         col_json(prefix + "LEVEL_VALUE_@#######") + "," +
                                         int_json(static_cast<long long>(n)) + ",false]}}");
    const auto& numbered = std::get<table_op::WithColumns>(level_ops[2]).columns;
    ASSERT_EQ(numbered.size(), 1u);
    // The row-number column name from branch 0 is the one every other branch must use.
    if (n == 0) row_number = numbered[0].first.str();
    // One row-number column for every branch.
    EXPECT_EQ(numbered[0].first.str(), row_number);
    EXPECT_EQ(mask_generated(row_number), "@#######");
    EXPECT_EQ(json_of(numbered[0].second),
              over_json(R"({"RowNumber":{"offset":0}})", {prefix + "NODE_ID_@#######"}));
    EXPECT_EQ(
        mask_generated(op_json(level_ops[3])),
        R"({"Filter":{"Equals":[)" + col_json("@#######") + R"(,{"Value":{"Int":0}},false]}})");
    // A branch's table is left with the six base names, without its level prefix or generated id.
    EXPECT_EQ(column_texts(level), (Texts{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME",
                                          "PARENT_NODE_ID", "amount"}));
    std::string select = R"({"Select":[)";
    const Texts bases = {"LEVEL_NAME", "LEVEL_VALUE",    "NODE_ID",
                         "NODE_NAME",  "PARENT_NODE_ID", "amount"};
    for (std::size_t i = 0; i < bases.size(); ++i) {
      select += (i > 0 ? "," : "") + std::string(R"([")") + bases[i] + R"(",)" +
                col_json(prefix + bases[i] + "_@#######") + "]";
    }
    EXPECT_EQ(op_json(level_ops[5]), select + "]}");
  }
  // The row-number column is gone again before the level's Select.
  EXPECT_EQ(std::get<table_op::Select>(result.levels[0].builder.table().table_operations[4])
                .columns.size(),
            kept.size());
}

// The levels whose per-level amount column each Filter of the input refers
// to, in the order the Filters stand.
std::vector<int> filtered_levels(const dsl::TableBuilder& input) {
  // Captures the level number from a per-level amount column name; only the first match in each
  // Filter's text counts.
  static const std::regex level_column("LEVEL_(\\d+)_amount_");
  std::vector<int> out;
  for (const TableOperation& operation : input.table().table_operations) {
    if (!std::holds_alternative<table_op::Filter>(operation)) continue;
    const std::string text = op_json(operation);
    std::smatch match;
    if (std::regex_search(text, match, level_column)) out.push_back(std::stoi(match[1]));
  }
  return out;
}

TEST(LevelOperations, RangesSelectLevelsDeepestFirst) {
  struct Case {
    std::optional<LevelRange> range;
    std::vector<int> levels;
  };
  // Ranges are half-open: {1, 3} on two keys gives levels 1 and 2, {0, 1} gives 0, and both {1, 1}
  // and the reversed {2, 1} give nothing. A start past level 2 gives nothing, and an end of
  // UINT64_MAX covers every level. Levels always come out deepest first.
  const Case cases[] = {
      {std::nullopt, {2, 1, 0}},
      {LevelRange{1, 3}, {2, 1}},
      {LevelRange{0, 1}, {0}},
      {LevelRange{1, 1}, {}},
      {LevelRange{2, 1}, {}},
      {LevelRange{3, 9}, {}},
      {LevelRange{0, std::numeric_limits<std::uint64_t>::max()}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? std::to_string(c.range->start) + ".." + std::to_string(c.range->end)
                         : "all");
    const Breakdown record = record_of({"region", "city"}, {entry(c.range, amount_positive())});
    BreakdownBuilder result =
        apply_breakdown_to(record, source({"region", "city", "amount"}), BranchId("b"));
    EXPECT_EQ(filtered_levels(result.input), c.levels);
  }
}

TEST(LevelOperations, OperationsOfALevelKeepTheirOrder) {
  // Level 1's Limit and Sort must keep their entry order. The Filter over levels 0 and 1 comes
  // after level 1's other operations and again after level 0's columns.
  const Breakdown record =
      record_of({"region"}, {entry(LevelRange{1, 2}, level_op::Limit{1, std::nullopt}),
                             entry(LevelRange{1, 2}, sort_by("amount")),
                             entry(LevelRange{0, 2}, amount_positive())});
  BreakdownBuilder result = apply_breakdown_to(record, source({"region", "amount"}), BranchId("b"));
  Texts kinds;
  for (const TableOperation& operation : result.input.table().table_operations) {
    const std::string text = op_json(operation);
    // The operation's kind is its first JSON key: after the opening {" up to the next quote.
    kinds.push_back(text.substr(2, text.find('"', 2) - 2));
  }
  EXPECT_EQ(kinds, (Texts{"WithColumns",                                            // level 1
                          "WithRowNumber", "WithColumns", "WithColumns", "Filter",  // its limit
                          "Select", "Sort", "Filter", "WithColumns", "Filter"}));   // level 0
}

TEST(LevelOperations, SortAndFilterAreRepointedToTheLevelsColumns) {
  // Base names (an aggregated column, a level column) are re-pointed in
  // both parts, whatever node they named; other columns stay as they were.
  SortBy by_amount{testing::col_of("x", "amount"), false, true};
  SortBy by_node_id{testing::col("NODE_ID"), true, false};
  SortBy by_key{testing::col_of("x", "region"), false, false};
  const Breakdown record = record_of(
      {"region"},
      {entry(LevelRange{1, 2}, level_op::Sort{{by_amount, by_node_id, by_key}}),
       entry(
           LevelRange{1, 2},
           level_op::Filter{testing::cond(
               R"({"And":[{"Equals":[{"Value":{"Node":"LEVEL_NAME"}},{"Value":{"Node":"region"}},false]}]})")}),
       entry(LevelRange{1, 2}, level_op::Sort{})});
  BreakdownBuilder result = apply_breakdown_to(record, source({"region", "amount"}), BranchId("b"));
  const Texts ops = op_texts(result.input);
  ASSERT_EQ(ops.size(), 5u);
  // amount and NODE_ID are re-pointed to level 1's columns even though amount named node "x".
  // region is a key, not a base name, so it stays ["x","region"].
  EXPECT_EQ(ops[1],
            R"({"Sort":[{"by":)" + col_json("LEVEL_1_amount_@#######") +
                R"(,"descending":false,"nulls_last":true},{"by":)" +
                col_json("LEVEL_1_NODE_ID_@#######") +
                R"(,"descending":true,"nulls_last":false},{"by":{"Value":{"Node":["x","region"]}},)"
                R"("descending":false,"nulls_last":false}]})");
  // Inside the Filter, LEVEL_NAME is re-pointed to level 1's column, while region stays a plain
  // column.
  EXPECT_EQ(ops[2], R"({"Filter":{"And":[{"Equals":[)" + col_json("LEVEL_1_LEVEL_NAME_@#######") +
                        "," + col_json("region") + ",false]}]}}");
  // An empty Sort stays empty.
  EXPECT_EQ(ops[3], R"({"Sort":[]})");

  // The re-pointed reference shares one text between its parts.
  const auto& keys = std::get<table_op::Sort>(result.input.table().table_operations[1]).keys;
  // The first sort key's expression is a Value holding a Node reference, whose node and column
  // texts come from one buffer.
  const auto* leaf = keys[0].by.get_if<PredicateValue>()->get_if<PredicateValue::Node>();
  EXPECT_TRUE(leaf->ref.node.shared_text().shares_buffer_with(leaf->ref.column.shared_text()));
}

TEST(LevelOperations, LimitBounds) {
  struct Case {
    std::optional<std::int64_t> offset;
    std::optional<std::uint32_t> limit;
    std::int64_t lower, upper;
  };
  // A rank passes when lower < rank < upper. Lower is the offset, defaulting to 0, and upper is
  // offset + limit + 1, with a missing limit taken as 4294967295. For example, offset -2 and limit
  // 5 give -2 and 4, and offset 3 with no limit gives 3 and 3 + 4294967296.
  const Case cases[] = {
      {std::nullopt, 5, 0, 6},
      {3, std::nullopt, 3, 3 + 4294967296LL},
      {2, 0, 2, 3},  // nothing lies strictly between: no row passes
      {-2, 5, -2, 4},
      {kMin, 7, kMin, kMin + 8},
      // Past the largest i64 the bound stays there instead of wrapping.
      {kMax - 10, 100, kMax - 10, kMax},
      {kMax, std::nullopt, kMax, kMax},
      {kMax - 6, 5, kMax - 6, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset.value_or(-1)) + " " + std::to_string(c.limit.value_or(0)));
    EXPECT_EQ(limit_rank_bounds(c.offset, c.limit), std::make_pair(c.lower, c.upper));
  }
}

TEST(LevelOperations, LimitFilterAndNothingWithoutBounds) {
  const Breakdown limited =
      record_of({}, {entry(std::nullopt, level_op::Limit{-2, 5}),
                     entry(std::nullopt, level_op::Limit{std::nullopt, std::nullopt})});
  // With no keys there is only level 0, so both limits apply to it.
  BreakdownBuilder result = apply_breakdown_to(limited, source({"amount"}), BranchId("b"));
  const Texts ops = op_texts(result.input);
  // The level-0 columns, then one Limit's five operations; the empty Limit
  // adds none.
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[4], R"({"Filter":{"And":[{"Greater":[)" + col_json("BRK_LIMIT_group_rank@#######") +
                        R"(,{"Value":{"Int":-2}}]},)"
                        R"({"Less":[)" +
                        col_json("BRK_LIMIT_group_rank@#######") + R"(,{"Value":{"Int":4}}]}]}})");
  // Seven columns remain: amount and level 0's six per-level columns, with none of the limit's
  // helpers.
  EXPECT_EQ(masked_columns(result.input).size(), 7u);
}

TEST(LevelOperations, BreakdownFilterComesFirstOnce) {
  const Condition filter = testing::cond(R"({"IsEmpty":{"Value":{"Node":"region"}}})");
  Breakdown record = record_of({"region"}, {entry(std::nullopt, amount_positive())});
  record.filter = filter;
  BreakdownBuilder result = apply_breakdown_to(record, source({"region", "amount"}), BranchId("b"));
  const auto& ops = result.input.table().table_operations;
  ASSERT_FALSE(ops.empty());
  // The breakdown's own filter is the first input operation, ahead of any level column, and no
  // branch table repeats it.
  EXPECT_EQ(ops[0], TableOperation(table_op::Filter{filter}));
  for (const BreakdownLevelBuilder& level : result.levels) {
    for (const TableOperation& operation : level.builder.table().table_operations) {
      EXPECT_NE(operation, TableOperation(table_op::Filter{filter}));
    }
  }

  // With a True filter no Filter is added, so the level columns come first.
  record.filter = Condition(Condition::True{});
  BreakdownBuilder unfiltered =
      apply_breakdown_to(record, source({"region", "amount"}), BranchId("b"));
  EXPECT_TRUE(
      std::holds_alternative<table_op::WithColumns>(unfiltered.input.table().table_operations[0]));
}

TEST(LevelOperations, NoKeysMakeOneUnwindowedLevel) {
  // No keys give a single level 0 with no keys, and two input operations: its unwindowed columns
  // and its sort.
  BreakdownBuilder result = apply_breakdown_to(
      record_of({}, {entry(std::nullopt, sort_by("amount"))}), source({"amount"}), BranchId("b"));
  ASSERT_EQ(result.levels.size(), 1u);
  EXPECT_TRUE(result.levels[0].keys.empty());
  const Texts ops = op_texts(result.input);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], level_columns_op(0, {}));
}

TEST(LevelOperations, NoAggregationsLeaveTheFiveLevelColumns) {
  // With no aggregations, every level table keeps only the five level columns.
  BreakdownBuilder result =
      apply_breakdown_to(record_of({"region"}, {entry(std::nullopt, sort_by("NODE_NAME"))}, {}),
                         source({"region"}), BranchId("b"));
  EXPECT_TRUE(result.aggregation_names.empty());
  for (const BreakdownLevelBuilder& level : result.levels) {
    EXPECT_EQ(column_texts(level.builder),
              (Texts{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID"}));
  }
}

TEST(LevelOperations, OrderedTableListsTheLevelColumnsByBytes) {
  // to_table_ops gives a table named after the breakdown, with the level columns in byte order
  // followed by NODE_ORDER and NODE_ORDER_PATH.
  dsl::TableBuilder table =
      ok(breakdown(source({"region", "amount"}), "sales", testing::column_names({"region"}),
                   {sum_of("amount")}, Condition(Condition::True{}),
                   {entry(std::nullopt, sort_by("amount"))}, std::nullopt)
             .to_table_ops());
  EXPECT_EQ(table.name().view(), "sales");
  EXPECT_EQ(column_texts(table),
            (Texts{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount",
                   "NODE_ORDER", "NODE_ORDER_PATH"}));
}

}  // namespace
}  // namespace orvik
