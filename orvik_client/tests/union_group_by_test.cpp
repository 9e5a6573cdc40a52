/*
 * Tests TableBuilder::union_of and group_by_in_place. A union of one builder returns that builder
 * unchanged, and a union of none gives a lone Union node with no inputs. Otherwise each input's
 * nodes are gathered in order, each followed by its table node, then a new Union node, and the
 * result's table reads every input column through that node. group_by_in_place inserts a GroupBy
 * node whose references all point at the builder's table node. The builder's table then reads keys
 * and aggregated columns from it. Generated names are compared through masked, as in
 * union_@#######.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsl_cases.hpp"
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
using testing::refs_text;
using testing::Texts;

// A node named name with an empty Table spec and no metadata.
Node table_node(const char* name) {
  return Node{NodeName(name), Table{}, std::nullopt};
}

TEST(Union, OfOneBuilderIsThatBuilder) {
  TableBuilder only = builder_over("A", {"a"}, {table_node("x")});
  only.filter_in_place(testing::cond(R"("True")"));
  // The copy is taken after the filter, so the union of one must keep that filter.
  const TableBuilder before = only;
  std::vector<TableBuilder> builders;
  builders.push_back(std::move(only));
  EXPECT_EQ(ok(TableBuilder::union_of(std::move(builders))), before);
}

// No inputs still gives a Union node, with no inputs and no columns, plus an empty table under a
// generated table name.
TEST(Union, OfNoBuildersIsAnEmptyUnion) {
  TableBuilder none = ok(TableBuilder::union_of({}));
  ASSERT_EQ(none.nodes().size(), 1u);
  EXPECT_EQ(masked(none.nodes()[0].name.view()), "union_@#######");
  EXPECT_EQ(none.nodes()[0].spec, NodeSpec(Union{{}, std::nullopt}));
  EXPECT_EQ(none.table(), Table{});
  EXPECT_EQ(masked(none.name().view()), "table_@#######");
}

TEST(Union, GathersUnbuiltInputsAndReadsEachInputColumn) {
  // A's nodes repeat a name: they are gathered as they are, not built.
  TableBuilder a = builder_over("A", {"a", "b"}, {table_node("x"), table_node("x")});
  a.with_columns_in_place({{ColumnName("a"), col("b")}});
  // Taken after with_columns_in_place, so A's table node must hold the replaced column.
  const Table a_table = a.table();
  TableBuilder b = builder_over("B", {"b", "c"}, {table_node("y")});
  std::vector<TableBuilder> builders;
  builders.push_back(std::move(a));
  builders.push_back(std::move(b));
  TableBuilder u = ok(TableBuilder::union_of(std::move(builders)));

  // Order: A's own nodes, A's table node, then the same for B, and the Union node last.
  EXPECT_EQ(node_names(u.nodes()), (Texts{"x", "x", "A", "y", "B", "union_@#######"}));
  EXPECT_EQ(u.nodes()[2].spec, NodeSpec(a_table));
  const Node& union_node = u.nodes().back();
  EXPECT_EQ(union_node.spec, NodeSpec(Union{{NodeName("A"), NodeName("B")}, std::nullopt}));
  EXPECT_FALSE(union_node.metadata.has_value());
  // A's columns in its current order (b, a), then B's; b is read twice.
  EXPECT_EQ(refs_text(u.table().value_nodes), (Texts{"union_@#######/b", "union_@#######/a",
                                                     "union_@#######/b", "union_@#######/c"}));
  for (const ValueNodeRef& r : u.table().value_nodes) EXPECT_EQ(r.node, union_node.name);
  EXPECT_EQ(column_texts(u), (Texts{"b", "a", "c"}));
  EXPECT_TRUE(u.table().table_operations.empty());
  EXPECT_EQ(masked(u.name().view()), "table_@#######");
}

// Both inputs name node A, yet it appears once in the nodes. Only the Union's inputs list it
// twice.
TEST(Union, OfABuilderAndItsCopyReadsEachColumnOnce) {
  TableBuilder a = builder_over("A", {"a", "b"});
  std::vector<TableBuilder> builders = {a, a};
  TableBuilder u = ok(TableBuilder::union_of(std::move(builders)));
  // The copy's table is the same node: written once, read twice.
  EXPECT_EQ(node_names(u.nodes()), (Texts{"A", "union_@#######"}));
  EXPECT_EQ(std::get<Union>(u.nodes().back().spec).inputs,
            (std::vector<NodeName>{NodeName("A"), NodeName("A")}));
  EXPECT_EQ(refs_text(u.table().value_nodes), (Texts{"union_@#######/a", "union_@#######/b"}));
}

// A GroupBy whose filter defaults to the text "True".
GroupBy grouping(std::vector<ValueNodeRef> keys, std::vector<Aggregation> aggregations,
                 const char* filter = R"("True")") {
  return GroupBy{std::move(keys), std::move(aggregations), testing::cond(filter)};
}

// Every reference in the spec is redirected to O, whichever node it named, filter included. The
// log lists keys first, then aggregate inputs in order (WeightedAvg gives two), then the filter's
// references.
TEST(GroupByInPlace, PointsTheSpecAtTheTableAndReadsKeysThenAggregates) {
  TableBuilder builder = builder_over("O", {"k", "amount", "price", "qty"}, {table_node("x")});
  builder.filter_in_place(testing::cond(R"("False")"));
  const Table grouped_table = builder.table();
  // References made by col (empty node), naming other nodes, or already O.
  builder.group_by_in_place(
      grouping({ref("", "k"), ref("elsewhere", "k2")},
               {Aggregation(Aggregation::Sum{ref("", "amount")}),
                Aggregation(Aggregation::WeightedAvg{ref("x", "price"), ref("", "qty")}),
                Aggregation(Aggregation::Avg{ref("O", "amount")})},
               R"({"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Node":["x","qty"]}}]})"));

  // The GroupBy node sits before O. O still holds the table as it was before grouping, filter and
  // all.
  EXPECT_EQ(node_names(builder.nodes()), (Texts{"x", "group_by@#######", "O"}));
  const Node& group_node = builder.nodes()[1];
  EXPECT_FALSE(group_node.metadata.has_value());
  EXPECT_EQ(builder.nodes()[2], (Node{NodeName("O"), grouped_table, std::nullopt}));

  testing::RefLog log;
  visit_value_node_refs(group_node.spec, log);
  EXPECT_EQ(log.seen, (Texts{"O/k", "O/k2", "O/amount", "O/price", "O/qty", "O/amount", "O/amount",
                             "O/qty"}));

  // The table reads each key, then one column per aggregation. Sum and Avg of amount both read
  // amount.
  EXPECT_EQ(refs_text(builder.table().value_nodes),
            (Texts{"group_by@#######/k", "group_by@#######/k2", "group_by@#######/amount",
                   "group_by@#######/price", "group_by@#######/amount"}));
  for (const ValueNodeRef& r : builder.table().value_nodes) EXPECT_EQ(r.node, group_node.name);
  // Two aggregations of one column give one output column.
  EXPECT_EQ(column_texts(builder), (Texts{"k", "k2", "amount", "price"}));
  EXPECT_TRUE(builder.table().table_operations.empty());
  EXPECT_EQ(masked(builder.name().view()), "table_@#######");
}

// Grouping east and then taking the union with west shows, in the built document, where the
// GroupBy node and east's grouped table node sit. The union's first input is that grouped table,
// and the final table reads region and sales from each branch.
TEST(UnionAndGroupByDocument, GroupedBranchesStacked) {
  TableBuilder east = builder_over("east", {"region", "sales"});
  east.group_by_in_place(
      grouping({ref("", "region")}, {Aggregation(Aggregation::Sum{ref("", "sales")})}));
  TableBuilder west = builder_over("west", {"region", "sales"});
  std::vector<TableBuilder> builders;
  builders.push_back(std::move(east));
  builders.push_back(std::move(west));
  const std::vector<Node> nodes = ok(ok(TableBuilder::union_of(std::move(builders))).build());

  const std::string indented = masked(write_node_document(nodes));
  EXPECT_EQ(indented, R"([
  {
    "name": "group_by@#######",
    "spec": {
      "type": "GroupBy",
      "attributes": [
        [
          "east",
          "region"
        ]
      ],
      "value_nodes": [
        {
          "Sum": [
            "east",
            "sales"
          ]
        }
      ],
      "filter": "True"
    }
  },
  {
    "name": "east",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "in",
          "region"
        ],
        [
          "in",
          "sales"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "table_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "group_by@#######",
          "region"
        ],
        [
          "group_by@#######",
          "sales"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "west",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "in",
          "region"
        ],
        [
          "in",
          "sales"
        ]
      ],
      "table_operations": []
    }
  },
  {
    "name": "union_@#######",
    "spec": {
      "type": "Union",
      "inputs": [
        "table_@#######",
        "west"
      ],
      "columns": null
    }
  },
  {
    "name": "table_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        [
          "union_@#######",
          "region"
        ],
        [
          "union_@#######",
          "sales"
        ],
        [
          "union_@#######",
          "region"
        ],
        [
          "union_@#######",
          "sales"
        ]
      ],
      "table_operations": []
    }
  }
])");
  // The compact layout must equal the indented document with its layout stripped, so one expected
  // text covers both.
  EXPECT_EQ(masked(write_node_document(nodes, json::Layout::Compact)),
            testing::strip_layout(indented));
}

}  // namespace
}  // namespace orvik::dsl
