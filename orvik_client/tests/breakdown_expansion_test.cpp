/*
 * Expands a Breakdown node into the nodes that compute it and checks the outline: the last node is
 * a Table named after the breakdown, and the others carry generated names. Without level
 * operations the expansion forks the input into one GroupBy per level. With them, it takes a road
 * with no fork and no GroupBy. Further tests pin the references the input table reads, the fresh
 * names of each expansion, and that the expansion equals running the builder by hand over its own
 * input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "breakdown_cases.hpp"
#include "orvik/breakdown/expansion.hpp"
#include "orvik/graph/node_decoder.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik {
namespace {

using testing::mask_generated;
using testing::node_outline;
using testing::ref;
using testing::Texts;

// Linear search by masked name, so callers write each generated part as @#######; returns the
// first match, or null.
const Node* find_node(const std::vector<Node>& nodes, std::string_view masked_name) {
  for (const Node& node : nodes) {
    if (mask_generated(node.name.str()) == masked_name) return &node;
  }
  return nullptr;
}

// Column parts of the node's Table outputs, with node parts dropped; if the node holds no Table,
// std::get throws std::bad_variant_access.
Texts output_columns(const Node& node) {
  Texts out;
  for (const ValueNodeRef& r : outputs(std::get<Table>(node.spec), node.name)) {
    out.push_back(r.column.str());
  }
  return out;
}

// The node document with one Breakdown node "sales", as a caller of
// execute_nodes would send it.
Node read_breakdown_node(std::string_view level_operations) {
  // Two keys, region then city, with one Sum of amount and the default separator; level_operations
  // is spliced in as raw JSON.
  const std::string document =
      R"([{"name":"sales","spec":{"type":"Breakdown","attributes":["region","city"],)"
      R"("value_nodes":[{"Sum":"amount"}],"filter":"True","node_id_separator":null,)"
      R"("level_operations":)" +
      std::string(level_operations) + "}}]";
  Expected<std::vector<Node>, Error> nodes = read_node_document(document);
  EXPECT_TRUE(nodes.has_value()) << nodes.error().message;
  // The document holds one node, so front() is that node.
  return std::move(nodes).value().front();
}

std::vector<Node> expand(const Node& node) {
  // A Breakdown read from the document sits in the node spec as a GenericSpecBox, whose
  // expand_group expands it under the node's name.
  return ok(std::get<GenericSpecBox>(node.spec)->expand_group(node.name));
}

TEST(BreakdownExpansion, EndsInATableNamedAfterTheNode) {
  const std::vector<Node> nodes = expand(read_breakdown_node("[]"));
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(node_outline({&nodes.back(), 1}), Texts{"Table sales"});
  // Output order: the aggregated column, then the five level columns, then the two ordering
  // columns.
  EXPECT_EQ(output_columns(nodes.back()),
            (Texts{"amount", "LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME",
                   "NODE_ORDER", "NODE_ORDER_PATH"}));
  // Every other node bears a generated name.
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    EXPECT_NE(nodes[i].name.view().find('@'), std::string_view::npos) << nodes[i].name;
  }
  // The group-by road: the fork and level tables are named after the node.
  EXPECT_NE(find_node(nodes, "brk_fork_sales_@#######"), nullptr);
  EXPECT_NE(find_node(nodes, "brk_with_derived_sales_lvl2_@#######"), nullptr);
  // Two keys give levels 0, 1 and 2, and each level gets its own GroupBy, hence three.
  EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                          [](const Node& n) { return std::holds_alternative<GroupBy>(n.spec); }),
            3);
}

TEST(BreakdownExpansion, LevelOperationsTakeThePartitionedRoad) {
  // A single entry covering level 1 with a Limit of 2 is enough to switch roads.
  const std::vector<Node> nodes =
      expand(read_breakdown_node(R"([[{"start":1,"end":2},{"Limit":{"offset":null,"limit":2}}]])"));
  EXPECT_EQ(node_outline({&nodes.back(), 1}), Texts{"Table sales"});
  // On this road the level columns come first, in another order, and amount follows them.
  EXPECT_EQ(output_columns(nodes.back()),
            (Texts{"LEVEL_NAME", "LEVEL_VALUE", "NODE_ID", "NODE_NAME", "PARENT_NODE_ID", "amount",
                   "NODE_ORDER", "NODE_ORDER_PATH"}));
  EXPECT_EQ(find_node(nodes, "brk_fork_sales_@#######"), nullptr);
  EXPECT_FALSE(std::any_of(nodes.begin(), nodes.end(),
                           [](const Node& n) { return std::holds_alternative<GroupBy>(n.spec); }));
  // The input table carries the per-level columns and the limit.
  const Node* input = find_node(nodes, "brk_input_sales_@#######");
  ASSERT_NE(input, nullptr);
  const auto& ops = std::get<Table>(input->spec).table_operations;
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](const TableOperation& op) {
    return std::holds_alternative<table_op::WithRowNumber>(op);
  }));
}

TEST(BreakdownExpansion, InputReadsEveryReferenceOnce) {
  // Keys, then each aggregation's value and weight, then the filter's
  // references: repeats kept, node parts as stored.
  Breakdown record(
      {ref("t", "region"), ref("t", "city")},
      {Aggregation(Aggregation::Sum{ref("t", "amount")}),
       Aggregation(Aggregation::WeightedAvg{ref("t", "price"), ref("u", "qty")})},
      testing::cond(
          R"({"And":[{"Greater":[{"Value":{"Node":["t","amount"]}},{"Value":{"Int":0}}]},)"
          R"({"IsEmpty":{"Value":{"Node":"region"}}}]})"),
      std::string("/"), {});
  const std::vector<Node> nodes = ok(record.expand_group(NodeName("b")));
  const Node* input = find_node(nodes, "brk_input_b_@#######");
  ASSERT_NE(input, nullptr);
  const Table& table = std::get<Table>(input->spec);
  // Seven references: the two keys; amount, price and qty from the aggregations; then the filter's
  // t.amount and its bare region, which reads as node region, column region.
  EXPECT_EQ(table.value_nodes,
            (std::vector<ValueNodeRef>{ref("t", "region"), ref("t", "city"), ref("t", "amount"),
                                       ref("t", "price"), ref("u", "qty"), ref("t", "amount"),
                                       ref("region", "region")}));
  ASSERT_EQ(table.table_operations.size(), 1u);
  // The Select names each column by its column part alone and keeps duplicates, so amount and
  // region each appear twice.
  EXPECT_EQ(
      testing::op_json(table.table_operations[0]),
      R"({"Select":[["region",{"Value":{"Node":"region"}}],["city",{"Value":{"Node":"city"}}],)"
      R"(["amount",{"Value":{"Node":"amount"}}],["price",{"Value":{"Node":"price"}}],)"
      R"(["qty",{"Value":{"Node":"qty"}}],["amount",{"Value":{"Node":"amount"}}],)"
      R"(["region",{"Value":{"Node":"region"}}]]})");

  // A filter of True adds no source column.
  record.filter = Condition(Condition::True{});
  const std::vector<Node> plain = ok(record.expand_group(NodeName("b")));
  // Without the filter only the two keys and the three aggregation references remain, hence 5.
  EXPECT_EQ(std::get<Table>(find_node(plain, "brk_input_b_@#######")->spec).value_nodes.size(), 5u);
}

TEST(BreakdownExpansion, SameShapeNewNamesEachTime) {
  const Node node = read_breakdown_node("[]");
  const std::string first = write_node_document(expand(node), json::Layout::Compact);
  const std::string second = write_node_document(expand(node), json::Layout::Compact);
  // Each expansion draws new generated names, so the raw documents differ while their masked forms
  // match.
  EXPECT_NE(first, second);
  EXPECT_EQ(mask_generated(first), mask_generated(second));
}

TEST(BreakdownExpansion, MatchesTheBuilderOperationOverTheSameInput) {
  // The expansion is the builder's breakdown over its own input table.
  Breakdown record({ValueNodeRef("region")}, {testing::sum_of("amount")},
                   Condition(Condition::True{}), std::nullopt, {});
  const std::vector<Node> expanded = ok(expand_breakdown(record, NodeName("sales")));

  // to_breakdown_builder yields the same input table the expansion builds, under the same name
  // pattern.
  BreakdownBuilder built = to_breakdown_builder(record, NodeName("sales"));
  EXPECT_EQ(mask_generated(built.input.name().str()), "brk_input_sales_@#######");
  // The hand-built path runs breakdown over that input with the record's key, aggregation, filter
  // and separator, turns it into table operations and builds the nodes.
  const std::vector<Node> via_builder =
      ok(ok(breakdown(std::move(built.input), "sales", testing::column_names({"region"}),
                      {testing::sum_of("amount")}, Condition(Condition::True{}), {}, std::nullopt)
                .to_table_ops())
             .build());
  EXPECT_EQ(mask_generated(write_node_document(expanded, json::Layout::Compact)),
            mask_generated(write_node_document(via_builder, json::Layout::Compact)));
}

}  // namespace
}  // namespace orvik
