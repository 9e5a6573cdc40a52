/*
 * Tests how a sales breakdown gets ordered into a hierarchy, over zero to three keys. `ordered`
 * builds the breakdown, and the tests check its column list, its last operations and the nodes it
 * builds. The one-key test checks the graph itself: the stacked levels number their siblings under
 * each parent, then a self-join pass walks a cursor up one level. Names with generated parts are
 * compared after `mask_generated`, because each call draws new ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "breakdown_cases.hpp"
#include "orvik/breakdown/breakdown_builder.hpp"
#include "orvik/dsl/expr.hpp"

namespace orvik {
namespace {

using testing::col_json;
using testing::column_texts;
using testing::mask_generated;
using testing::node_outline;
using testing::op_json;
using testing::op_texts;
using testing::sales_breakdown;
using testing::source;
using testing::Texts;

// The columns each ordered table starts with, in this order; ordering appends NODE_ORDER and
// NODE_ORDER_PATH after them.
const Texts kLevelColumns = {"amount",  "LEVEL_VALUE",    "LEVEL_NAME",
                             "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"};

// Breakdown of a four-column source over the first `key_count` of region, country and city (for
// example, 2 gives region and country), turned into table ops and unwrapped by `ok`; `key_count`
// must not exceed 3.
dsl::TableBuilder ordered(std::size_t key_count) {
  const Texts all = {"region", "country", "city"};
  return ok(sales_breakdown(source({"region", "country", "city", "amount"}),
                            testing::column_names(Texts(all.begin(), all.begin() + key_count)))
                .to_table_ops());
}

// Returns the first node whose masked name equals `masked_name`, or null when none does; callers
// pass names already written in masked form.
const Node* find_node(const std::vector<Node>& nodes, std::string_view masked_name) {
  for (const Node& node : nodes) {
    if (mask_generated(node.name.str()) == masked_name) return &node;
  }
  return nullptr;
}

// Counts the nodes whose spec type name equals `kind`, such as "Join" or "Fork".
std::size_t count_kind(const std::vector<Node>& nodes, std::string_view kind) {
  return static_cast<std::size_t>(std::count_if(
      nodes.begin(), nodes.end(), [&](const Node& n) { return spec_type_name(n.spec) == kind; }));
}

// Expected JSON of the operation that adds NODE_ORDER_PATH: the given order columns joined with
// "." and nulls skipped, in the order passed.
std::string path_op(const Texts& order_columns) {
  std::string out = R"({"WithColumns":[["NODE_ORDER_PATH",{"StringConcat":{"expressions":[)";
  for (std::size_t i = 0; i < order_columns.size(); ++i) {
    if (i > 0) out += ',';
    out += col_json(order_columns[i]);
  }
  return out + R"(],"separator":".","ignore_nulls":true}}]]})";
}

TEST(HierarchyOrdering, OnePassPerDepthAndThePathFromTheRoot) {
  struct Case {
    std::size_t keys;
    std::size_t passes;
    Texts path;
  };
  // With k keys there are max(k, 1) passes, and the path runs from NODE_ORDER_k down to the row's
  // own NODE_ORDER, so the root's order comes first; zero keys behaves like one.
  const Case cases[] = {
      {0, 1, {"NODE_ORDER_1", "NODE_ORDER"}},
      {1, 1, {"NODE_ORDER_1", "NODE_ORDER"}},
      {2, 2, {"NODE_ORDER_2", "NODE_ORDER_1", "NODE_ORDER"}},
      {3, 3, {"NODE_ORDER_3", "NODE_ORDER_2", "NODE_ORDER_1", "NODE_ORDER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    dsl::TableBuilder result = ordered(c.keys);
    EXPECT_EQ(result.name().view(), "sales");
    Texts columns = kLevelColumns;
    columns.insert(columns.end(), {"NODE_ORDER", "NODE_ORDER_PATH"});
    EXPECT_EQ(column_texts(result), columns);

    const auto& ops = result.table().table_operations;
    // Only the last two of the four operations are checked here: ops[2] builds the path and ops[3]
    // is the final Select.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(op_json(ops[2]), path_op(c.path));
    // The per-depth columns and the cursor are gone.
    Texts kept = kLevelColumns;
    kept.insert(kept.end(), {"NODE_ORDER", "NODE_ORDER_PATH"});
    // Each kept column is selected as itself, so any column not in `kept` is left out of the
    // result.
    std::string select = R"({"Select":[)";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      select +=
          (i > 0 ? "," : "") + std::string(R"([")") + kept[i] + R"(",)" + col_json(kept[i]) + "]";
    }
    EXPECT_EQ(op_json(ops[3]), select + "]}");

    const std::vector<Node> nodes = ok(std::move(result).build());
    EXPECT_EQ(count_kind(nodes, "Join"), c.passes);
    // One Fork per pass and the breakdown's own.
    EXPECT_EQ(count_kind(nodes, "Fork"), c.passes + 1);
    // Levels are stacked by a Union only when there are two or more.
    EXPECT_EQ(count_kind(nodes, "Union"), c.keys == 0 ? 0u : 1u);
    // One GroupBy per level, counting the extra root level, so k keys give k + 1.
    EXPECT_EQ(count_kind(nodes, "GroupBy"), c.keys + 1);
    EXPECT_EQ(mask_generated(nodes.back().name.str()), "sales");
  }
}

TEST(HierarchyOrdering, OneKeyGraph) {
  const std::vector<Node> nodes = ok(ordered(1).build());
  const std::string level_branch = "brk_fork_sales_@#######table_branch_";
  const std::string pass_branch = "fork_@#######table_branch_";
  // Each outline entry is a node's kind and masked name, in build order: the pass's two branch
  // tables and their join first, then the levels, the union, the source, the two forks and the
  // final table.
  EXPECT_EQ(node_outline(nodes),
            (Texts{
                "Table " + pass_branch + "0_@#######",
                "Table " + pass_branch + "1_@#######",
                "Join join_" + pass_branch + "0_@#######_" + pass_branch + "1_@#######@#######",
                "GroupBy group_by@#######",
                "Table " + level_branch + "0_@#######",
                "Table brk_with_derived_sales_lvl0_@#######",
                "GroupBy group_by@#######",
                "Table " + level_branch + "1_@#######",
                "Table brk_with_derived_sales_lvl1_@#######",
                "Union union_@#######",
                "Table src",
                "Fork brk_fork_sales_@#######",
                "Table table_@#######",
                "Fork fork_@#######",
                "Table sales",
            }));

  // The stacked table numbers siblings and starts the cursor at the parent.
  const Node* stacked = find_node(nodes, "table_@#######");
  ASSERT_NE(stacked, nullptr);
  const auto& stacked_ops = std::get<Table>(stacked->spec).table_operations;
  ASSERT_EQ(stacked_ops.size(), 2u);
  // Numbers rows within each PARENT_NODE_ID group, which gives each sibling its place under its
  // parent.
  EXPECT_EQ(op_json(stacked_ops[0]),
            R"({"WithColumns":[["NODE_ORDER",{"Over":{"input":{"RowNumber":{"offset":1}},)"
            R"("partition_by":[{"Value":{"Node":"PARENT_NODE_ID"}}],"order_by":null,)"
            R"("options":"GroupsToRows"}}]]})");
  // The cursor starts at the row's own parent id, so the first join finds the parent.
  EXPECT_EQ(op_json(stacked_ops[1]),
            R"({"WithColumns":[["TMP_PARENT_@#######",{"Value":{"Node":"PARENT_NODE_ID"}}]]})");

  // The right side of the self-join: each row's id, parent id and order.
  const Node* ancestors = find_node(nodes, pass_branch + "1_@#######");
  ASSERT_NE(ancestors, nullptr);
  const auto& ancestor_ops = std::get<Table>(ancestors->spec).table_operations;
  ASSERT_EQ(ancestor_ops.size(), 2u);
  // The right side renames NODE_ORDER to NODE_ORDER_1, so after the join each row carries its
  // parent's order under that name.
  EXPECT_EQ(op_json(ancestor_ops[1]),
            R"({"Select":[["JOINED_NODE_ID_@#######",{"Value":{"Node":"NODE_ID"}}],)"
            R"(["JOINED_PARENT_ID_@#######",{"Value":{"Node":"PARENT_NODE_ID"}}],)"
            R"(["NODE_ORDER_1",{"Value":{"Node":"NODE_ORDER"}}]]})");

  // Left join of cursor = joined node id.
  const Join& join = std::get<Join>(nodes[2].spec);
  EXPECT_EQ(join.left, nodes[0].name);
  EXPECT_EQ(join.right, nodes[1].name);
  EXPECT_EQ(join.join_mode, JoinMode::Left);
  ASSERT_EQ(join.join_on.size(), 1u);
  // The join is a left join of cursor against joined node id, so a row whose cursor matches
  // nothing is kept with empty joined columns.
  EXPECT_EQ(mask_generated(json::to_json(join.join_on[0].first)), col_json("TMP_PARENT_@#######"));
  EXPECT_EQ(mask_generated(json::to_json(join.join_on[0].second)),
            col_json("JOINED_NODE_ID_@#######"));

  // The final table moves the cursor up and drops the joined ids.
  const auto& final_ops = std::get<Table>(nodes.back().spec).table_operations;
  // Setting the cursor to the joined parent id moves it up one level, so a further pass would
  // reach the grandparent.
  EXPECT_EQ(
      op_json(final_ops[0]),
      R"({"WithColumns":[["TMP_PARENT_@#######",{"Value":{"Node":"JOINED_PARENT_ID_@#######"}}]]})");
  // After this Select, NODE_ORDER_1 and the cursor remain while both JOINED_* ids are gone.
  Texts after_drop = kLevelColumns;
  after_drop.insert(after_drop.end(), {"NODE_ORDER", "NODE_ORDER_1", "TMP_PARENT_@#######"});
  std::string select = R"({"Select":[)";
  for (std::size_t i = 0; i < after_drop.size(); ++i) {
    select += (i > 0 ? "," : "") + std::string(R"([")") + after_drop[i] + R"(",)" +
              col_json(after_drop[i]) + "]";
  }
  EXPECT_EQ(op_json(final_ops[1]), select + "]}");
}

TEST(HierarchyOrdering, AuxiliaryNamesAreSharedByEveryPass) {
  const std::vector<Node> nodes = ok(ordered(3).build());
  std::vector<std::string> cursors;
  for (const Node& node : nodes) {
    if (const Join* join = std::get_if<Join>(&node.spec)) {
      // The join keys are compared unmasked, so equal strings show that all three passes use the
      // very same drawn names.
      cursors.push_back(json::to_json(join->join_on[0].first) +
                        json::to_json(join->join_on[0].second));
    }
  }
  ASSERT_EQ(cursors.size(), 3u);
  EXPECT_EQ(cursors[0], cursors[1]);
  EXPECT_EQ(cursors[1], cursors[2]);
}

TEST(HierarchyOrdering, ScalarColumnsComeLastAndReplaceTheirNamesakes) {
  BreakdownBuilder result =
      sales_breakdown(source({"region", "amount"}), testing::column_names({"region"}));
  // The two scalar columns are added after the four ordering operations, in the order given: a new
  // "currency" column, and "amount", which replaces the source column of that name and so moves to
  // the end.
  result.scalar_columns.emplace_back(ColumnName("currency"),
                                     PredicateValue(PredicateValue::String{"EUR"}));
  result.scalar_columns.emplace_back(ColumnName("amount"), PredicateValue(PredicateValue::Int{0}));
  // Renaming the breakdown also renames the resulting table, as the name check below shows.
  result.breakdown_name = BranchId("renamed");
  dsl::TableBuilder table = ok(std::move(result).to_table_ops());

  EXPECT_EQ(table.name().view(), "renamed");
  EXPECT_EQ(column_texts(table),
            (Texts{"LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME",
                   "NODE_ORDER", "NODE_ORDER_PATH", "currency", "amount"}));
  const Texts ops = op_texts(table);
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[4], R"({"WithColumns":[["currency",{"Value":{"String":"EUR"}}]]})");
  EXPECT_EQ(ops[5], R"({"WithColumns":[["amount",{"Value":{"Int":0}}]]})");
}

TEST(HierarchyOrdering, ReplacedLevelsAreStackedInTheirPlace) {
  // A level replaced by its holder is stacked like any other, in level
  // order; nothing checks its columns.
  BreakdownBuilder result =
      sales_breakdown(source({"region", "amount"}), testing::column_names({"region"}));
  result.levels[1].builder.drop_in_place(ColumnName("PARENT_NODE_ID"));
  const std::vector<Node> nodes = ok(ok(std::move(result).to_table_ops()).build());
  const Node* union_node = find_node(nodes, "union_@#######");
  ASSERT_NE(union_node, nullptr);
  const Union& stacked = std::get<Union>(union_node->spec);
  ASSERT_EQ(stacked.inputs.size(), 2u);
  // Union inputs follow level index order, 0 then 1, even though level 1 lost PARENT_NODE_ID.
  EXPECT_EQ(mask_generated(stacked.inputs[0].str()), "brk_with_derived_sales_lvl0_@#######");
  EXPECT_EQ(mask_generated(stacked.inputs[1].str()), "brk_with_derived_sales_lvl1_@#######");
}

TEST(HierarchyOrdering, EveryCallDrawsNewNames) {
  const std::string first = write_node_document(ok(ordered(2).build()), json::Layout::Compact);
  const std::string second = write_node_document(ok(ordered(2).build()), json::Layout::Compact);
  // Two builds differ before masking because each call draws fresh generated parts, and they match
  // after masking, so only those parts differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(mask_generated(first), mask_generated(second));
}

}  // namespace
}  // namespace orvik
