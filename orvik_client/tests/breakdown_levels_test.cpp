/*
 * Checks the per-level expressions and the builder output of a breakdown over zero to three keys.
 * The level-column functions turn the first n keys into the five level expressions. The breakdown
 * builder gives each level n a GroupBy over its own branch of a fork of the input, then a level
 * table that sorts, adds those columns and selects them after the aggregated columns. level_ops
 * rebuilds that expected operation list as JSON, so the tests compare whole texts. The last test
 * covers which level range from level operation entries counts as empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "breakdown_cases.hpp"
#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/breakdown/level_columns.hpp"

namespace orvik {
namespace {

using testing::col_json;
using testing::column_texts;
using testing::concat_json;
using testing::int_json;
using testing::json_of;
using testing::key_text_json;
using testing::node_json;
using testing::node_outline;
using testing::op_texts;
using testing::path_json;
using testing::ref;
using testing::sales_breakdown;
using testing::source;
using testing::str_json;
using testing::Texts;

// Keys whose node parts differ from their columns: the builders read the
// column part only.
const std::vector<ValueNodeRef> kKeys = {ref("src", "region"), ref("other", "city"),
                                         ref("city", "store")};

// The first n keys as a view over the static vector; n must not exceed three.
std::span<const ValueNodeRef> first(std::size_t n) {
  return std::span<const ValueNodeRef>(kKeys.data(), n);
}

// Level n uses the first n keys, by column part only. At n=3 the node id joins root, region, city
// and store, the parent joins root, region and city, and the name is the store text alone.
TEST(LevelColumns, ExpressionsPerLevel) {
  struct Case {
    std::size_t n;
    std::string level_name, node_id, parent, node_name;
  };
  // Level 0 has no parent, so its parent is a typed null string passed through the same concat.
  const std::string null_text = R"({"Value":{"Null":"String"}})";
  // Node ids skip null parts while parents and names keep them, hence true for the id and false
  // for the others. A node name is the last key's text joined to an empty string with no
  // separator.
  const Case cases[] = {
      {0, str_json("totals"), concat_json(path_json({}), ":", true),
       concat_json({null_text}, ":", false), str_json("root")},
      {1, str_json("region"), concat_json(path_json({"region"}), ":", true),
       concat_json(path_json({}), ":", false),
       concat_json({key_text_json("region"), str_json("")}, "", false)},
      {3, str_json("store"), concat_json(path_json({"region", "city", "store"}), ":", true),
       concat_json(path_json({"region", "city"}), ":", false),
       concat_json({key_text_json("store"), str_json("")}, "", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(json_of(create_level_name(first(c.n))), c.level_name);
    EXPECT_EQ(json_of(create_node_id(first(c.n), ":")), c.node_id);
    EXPECT_EQ(json_of(create_parent(first(c.n), ":")), c.parent);
    EXPECT_EQ(json_of(create_node_name(first(c.n))), c.node_name);
  }
}

TEST(LevelColumns, SeparatorIsUsedWholeOrNotAtAll) {
  // The separator enters each expression as given, whether empty or several characters long.
  for (const char* separator : {"", "::", "/"}) {
    EXPECT_EQ(json_of(create_node_id(first(2), separator)),
              concat_json(path_json({"region", "city"}), separator, true));
    EXPECT_EQ(json_of(create_parent(first(2), separator)),
              concat_json(path_json({"region"}), separator, false));
    // The typed null at level 0 carries the separator too.
    EXPECT_EQ(json_of(create_parent(first(0), separator)),
              concat_json({R"({"Value":{"Null":"String"}})"}, separator, false));
  }
  // Only an absent separator turns into the colon; an empty one stays empty.
  EXPECT_EQ(node_id_separator_or_default(std::nullopt), ":");
  EXPECT_EQ(node_id_separator_or_default(std::string()), "");
}

// The level table's operations: the sort by the last key (not at level 0),
// the five level columns and the Select of the aggregated and level columns.
Texts level_ops(std::size_t n, const Texts& keys, const Texts& aggregated,
                std::string_view separator = ":") {
  // Level 0 has no key to sort by, so its list starts with the WithColumns.
  Texts ops;
  if (n > 0) {
    ops.push_back(R"({"Sort":[{"by":)" + col_json(keys[n - 1]) +
                  R"(,"descending":false,"nulls_last":true}]})");
  }
  // These are the keys in force at level n and the parent's keys, one fewer. The n == 0 guard
  // keeps n - 1 from wrapping around the unsigned size.
  const Texts in_force(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
  const Texts parent_keys(keys.begin(),
                          keys.begin() + static_cast<std::ptrdiff_t>(n == 0 ? 0 : n - 1));
  const std::string parent = n == 0
                                 ? concat_json({R"({"Value":{"Null":"String"}})"}, separator, false)
                                 : concat_json(path_json(parent_keys), separator, false);
  const std::string node_name =
      n == 0 ? str_json("root")
             : concat_json({key_text_json(keys[n - 1]), str_json("")}, "", false);
  // LEVEL_VALUE is n, and LEVEL_NAME is the last key, or totals at level 0.
  ops.push_back(R"({"WithColumns":[["LEVEL_VALUE",)" + int_json(static_cast<long long>(n)) +
                R"(],["LEVEL_NAME",)" + str_json(n == 0 ? "totals" : keys[n - 1]) +
                R"(],["NODE_ID",)" + concat_json(path_json(in_force), separator, true) +
                R"(],["PARENT_NODE_ID",)" + parent + R"(],["NODE_NAME",)" + node_name + "]]}");
  // The Select keeps each aggregated column, then the five level columns, each under its own name,
  // so a repeated aggregation name appears twice.
  std::string select = R"({"Select":[)";
  Texts kept = aggregated;
  for (const char* level_column :
       {"LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"}) {
    kept.emplace_back(level_column);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) select += ',';
    select += R"([")" + kept[i] + R"(",)" + col_json(kept[i]) + "]";
  }
  ops.push_back(select + "]}");
  return ops;
}

TEST(BreakdownLevels, ZeroToThreeKeys) {
  const Texts all_keys = {"region", "country", "city"};
  // k keys give k + 1 levels, numbered 0 to k.
  for (std::size_t k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const Texts keys(all_keys.begin(), all_keys.begin() + static_cast<std::ptrdiff_t>(k));
    const dsl::TableBuilder input = source({"region", "country", "city", "amount"});
    BreakdownBuilder result = sales_breakdown(input, testing::column_names(keys));

    EXPECT_EQ(result.breakdown_name.view(), "sales");
    EXPECT_EQ(testing::mask_generated(result.fork_id.str()), "brk_fork_sales_@#######");
    // The input is kept as given, and the fork reads every one of its outputs.
    EXPECT_EQ(result.input, input);
    EXPECT_EQ(result.fork.value_nodes, input.outputs());
    EXPECT_EQ(result.aggregation_names, testing::column_names({"amount"}));
    EXPECT_TRUE(result.scalar_columns.empty());

    ASSERT_EQ(result.levels.size(), k + 1);
    for (std::size_t n = 0; n <= k; ++n) {
      SCOPED_TRACE(n);
      const BreakdownLevelBuilder& level = result.levels[n];
      // A branch name is the fork id followed by table_branch_ and the level number, with its own
      // generated tail.
      const std::string branch =
          "brk_fork_sales_@#######table_branch_" + std::to_string(n) + "_@#######";
      EXPECT_EQ(level.keys, testing::column_names(Texts(keys.begin(), keys.begin() + n)));
      EXPECT_EQ(testing::mask_generated(level.builder.name().str()),
                "brk_with_derived_sales_lvl" + std::to_string(n) + "_@#######");
      // Each level builder holds two nodes, the GroupBy first and the branch table second; the
      // indexing below relies on that order.
      EXPECT_EQ(node_outline(level.builder.nodes()),
                (Texts{"GroupBy group_by@#######", "Table " + branch}));
      EXPECT_EQ(op_texts(level.builder), level_ops(n, keys, {"amount"}));
      EXPECT_EQ(column_texts(level.builder), (Texts{"amount", "LEVEL_VALUE", "LEVEL_NAME",
                                                    "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"}));

      // The group-by reads the branch table: keys 1..n, the aggregation and
      // the filter, every reference pointing at the branch.
      std::string attributes;
      // At n=2 the attributes are the branch's region and country; at level 0 the list is empty.
      for (std::size_t i = 0; i < n; ++i) {
        attributes += (i > 0 ? ",[\"" : "[\"") + branch + "\",\"" + keys[i] + "\"]";
      }
      EXPECT_EQ(node_json(level.builder.nodes()[0]),
                R"([{"name":"group_by@#######","spec":{"type":"GroupBy","attributes":[)" +
                    attributes + R"(],"value_nodes":[{"Sum":[")" + branch +
                    R"(","amount"]}],"filter":"True"}}])");
      // The level table reads the keys, then the aggregated column.
      Texts read;
      // The level table reads the GroupBy outputs. At n=2 these are region, country, then amount,
      // all from group_by.
      for (const ValueNodeRef& r : level.builder.table().value_nodes) {
        read.push_back(testing::mask_generated(r.node.str()) + "/" + r.column.str());
      }
      Texts expected_read;
      for (std::size_t i = 0; i < n; ++i) expected_read.push_back("group_by@#######/" + keys[i]);
      expected_read.push_back("group_by@#######/amount");
      EXPECT_EQ(read, expected_read);
    }
  }
}

TEST(BreakdownLevels, BranchTablesReadTheForkOfTheInput) {
  BreakdownBuilder result =
      sales_breakdown(source({"region", "amount"}), testing::column_names({"region"}));
  const std::string fork = result.fork_id.str();
  for (const BreakdownLevelBuilder& level : result.levels) {
    // nodes()[1] is the branch table, which reads each input column with the fork id as its node.
    const Node& branch = level.builder.nodes()[1];
    EXPECT_EQ(std::get<Table>(branch.spec).value_nodes,
              (std::vector<ValueNodeRef>{ref(fork, "region"), ref(fork, "amount")}));
    EXPECT_TRUE(branch.name.view().starts_with(fork + "table_branch_"));
  }
  // Level names come from the breakdown name; the name itself is kept as
  // given.
  EXPECT_NE(result.levels[0].builder.name(), result.levels[1].builder.name());
}

TEST(BreakdownLevels, FilterAndSeparatorReachEveryLevel) {
  BreakdownBuilder result =
      breakdown(source({"region", "amount"}), "s", testing::column_names({"region"}),
                {testing::sum_of("amount")},
                testing::cond(R"({"IsEmpty":{"Value":{"Node":"region"}}})"), {}, std::string("/"));
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    const dsl::TableBuilder& level = result.levels[n].builder;
    const GroupBy& group_by = std::get<GroupBy>(level.nodes()[0].spec);
    // The filter's bare region is rewritten to point at this level's branch table.
    EXPECT_EQ(group_by.filter, testing::cond(R"({"IsEmpty":{"Value":{"Node":[")" +
                                             level.nodes()[1].name.str() + R"(","region"]}}})"));
    // The / separator reaches the operations of every level.
    EXPECT_EQ(op_texts(level), level_ops(n, {"region"}, {"amount"}, "/"));
  }
}

TEST(BreakdownLevels, AggregationsAreKeptAsGiven) {
  // Two aggregations of one column: the column twice in the Select and in
  // the names; none: the five level columns alone.
  BreakdownBuilder twice = sales_breakdown(
      source({"region", "amount", "w"}), testing::column_names({"region"}), std::nullopt,
      {testing::sum_of("amount"),
       Aggregation(Aggregation::WeightedAvg{ValueNodeRef("amount"), ValueNodeRef("w")})});
  // Names come from the aggregated column, so two aggregations of amount give amount twice, and
  // the Select keeps both.
  EXPECT_EQ(twice.aggregation_names, testing::column_names({"amount", "amount"}));
  EXPECT_EQ(op_texts(twice.levels[1].builder), level_ops(1, {"region"}, {"amount", "amount"}));

  BreakdownBuilder none =
      sales_breakdown(source({"region"}), testing::column_names({"region"}), std::nullopt, {});
  EXPECT_TRUE(none.aggregation_names.empty());
  for (const BreakdownLevelBuilder& level : none.levels) {
    EXPECT_EQ(column_texts(level.builder),
              (Texts{"LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"}));
  }
}

TEST(BreakdownLevels, EmptyLevelRangeIsTheFirstThatCoversNoLevel) {
  // Two keys: levels 0 to 2. An absent range covers them all, and a range
  // may reach past the deepest level.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::vector<std::optional<LevelRange>> ranges;
    std::optional<LevelRange> expected;
  };
  // A LevelRange{start, end} covers levels from start up to but not including end, within 0..2. So
  // {2,3} covers level 2 and {1,kLargest} covers 1 and 2, while {1,1}, {0,0}, {2,1}, {3,1} and
  // {3,4} cover none. An absent range covers all. The first range that covers nothing is returned,
  // so in the third case {3,1} wins over the later {1,1}.
  const Case cases[] = {
      {{}, std::nullopt},
      {{std::nullopt, LevelRange{0, 1}, LevelRange{2, 3}, LevelRange{1, kLargest}}, std::nullopt},
      {{LevelRange{0, 1}, LevelRange{3, 1}, LevelRange{1, 1}}, LevelRange{3, 1}},
      {{LevelRange{1, 1}}, LevelRange{1, 1}},
      {{LevelRange{0, 0}}, LevelRange{0, 0}},
      {{LevelRange{2, 1}}, LevelRange{2, 1}},
      {{std::nullopt, LevelRange{3, 4}}, LevelRange{3, 4}},
      {{LevelRange{kLargest, kLargest}}, LevelRange{kLargest, kLargest}},
  };
  for (const Case& c : cases) {
    std::vector<LevelOperationEntry> entries;
    for (const std::optional<LevelRange>& range : c.ranges) {
      // Every entry gets the same Limit, so only its range decides the result.
      entries.push_back(LevelOperationEntry{range, level_op::Limit{std::nullopt, 1}});
    }
    // 2 is the deepest level; the entry count labels a failing case.
    EXPECT_EQ(empty_level_range(entries, 2), c.expected) << entries.size();
  }
}

}  // namespace
}  // namespace orvik
