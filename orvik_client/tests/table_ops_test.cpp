/*
 * Tests the column operations of TableBuilder (rename, drop, drop_many, select, select_as,
 * with_columns and filter) and the TableOps helpers around them. Each case starts from a builder
 * over given columns that already holds one Limit, applies its calls, and compares the appended
 * operations as compact JSON and the resulting column names. Every case must also leave nodes,
 * name and inputs unchanged, and keep the current columns equal to a replay of the whole operation
 * list. Further tests cover chaining, the placeholder builder and one full document built from
 * sources.
 */
#include "orvik/dsl/table_ops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/dsl/builder.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::col;
using testing::column_texts;
using testing::names;
using testing::own_select_json;
using testing::pair_json;
using testing::select_json;
using testing::Texts;

// One call sequence. `start` names the current columns, `apply` runs on the builder, `appended` is
// the JSON it must add, and `columns` is the list it must leave.
struct ColumnOpCase {
  const char* what;
  std::initializer_list<const char*> start;
  std::function<void(TableBuilder&)> apply;
  // The operations appended, as one compact JSON array.
  std::string appended;
  Texts columns;
};

using Renames = std::vector<std::pair<ColumnName, ColumnName>>;
// Turns text pairs into (old, new) column-name pairs for rename_in_place().
Renames renames(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Renames out;
  for (const auto& [from, to] : pairs) out.emplace_back(ColumnName(from), ColumnName(to));
  return out;
}

// Rename, drop and drop_many each append a single Select that lists every column they keep. For
// example, renaming a to b and b to c over a, b, c selects a as b, b as c and c as c. The renames
// apply to the starting names only and never chain.
TEST(ColumnOperations, AppendOneOperationOverTheCurrentColumns) {
  // The filter condition reused by the last case; its text is also the expected JSON.
  const std::string greater_a = R"({"Greater":[{"Value":{"Node":"a"}},{"Value":{"Int":1}}]})";
  const ColumnOpCase cases[] = {
      // rename
      {"rename with no pairs lists every column as itself",
       {"a", "b", "c"},
       [](TableBuilder& t) { t.rename_in_place({}); },
       "[" + own_select_json({"a", "b", "c"}) + "]",
       {"a", "b", "c"}},
      {"rename of a column that is not there equals an empty rename",
       {"a", "b"},
       [](TableBuilder& t) {
         // No column is named "x", so the Select lists each column as itself instead of being left
         // out.
         t.rename_in_place(renames({{"x", "y"}}));
       },
       "[" + own_select_json({"a", "b"}) + "]",
       {"a", "b"}},
      {"two columns renamed to one name are both kept",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         // Both columns end up named "z". Nothing removes or reports the repeat.
         t.rename_in_place(renames({{"a", "z"}, {"b", "z"}}));
       },
       "[" + select_json({{"z", "a"}, {"z", "b"}, {"c", "c"}}) + "]",
       {"z", "z", "c"}},
      {"for a repeated old name the last pair wins",
       {"a", "b"},
       [](TableBuilder& t) {
         // Only the pair a→c counts, so a becomes c.
         t.rename_in_place(renames({{"a", "b"}, {"a", "c"}}));
       },
       "[" + select_json({{"c", "a"}, {"b", "b"}}) + "]",
       {"c", "b"}},
      {"renaming onto an existing name keeps both, in column order",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         t.rename_in_place(renames({{"a", "b"}}));
       },
       "[" + select_json({{"b", "a"}, {"b", "b"}, {"c", "c"}}) + "]",
       {"b", "b", "c"}},
      {"renames do not chain",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         t.rename_in_place(renames({{"a", "b"}, {"b", "c"}}));
       },
       "[" + select_json({{"b", "a"}, {"c", "b"}, {"c", "c"}}) + "]",
       {"b", "c", "c"}},
      {"rename matches exact text only",
       {"a", "b"},
       [](TableBuilder& t) {
         // "A" does not match "a", so nothing is renamed.
         t.rename_in_place(renames({{"A", "x"}}));
       },
       "[" + own_select_json({"a", "b"}) + "]",
       {"a", "b"}},
      {"rename reads the columns as earlier operations left them",
       {"a", "b"},
       [](TableBuilder& t) {
         // The WithColumns moves a after b, so the rename works on b, a and its Select keeps that
         // order.
         t.with_columns_in_place({{ColumnName("a"), col("b")}});
         t.rename_in_place(renames({{"a", "x"}}));
       },
       "[{\"WithColumns\":[" + pair_json("a", "b") + "]}," + select_json({{"b", "b"}, {"x", "a"}}) +
           "]",
       {"b", "x"}},
      // drop
      {"drop of one column keeps the others in order",
       {"a", "b", "c"},
       [](TableBuilder& t) { t.drop_in_place(ColumnName("b")); },
       "[" + own_select_json({"a", "c"}) + "]",
       {"a", "c"}},
      {"drop of the only column leaves an empty Select",
       {"a"},
       [](TableBuilder& t) { t.drop_in_place(ColumnName("a")); },
       R"([{"Select":[]}])",
       {}},
      {"drop_many of every column leaves an empty Select",
       {"a", "b"},
       [](TableBuilder& t) {
         // Names are dropped as a set, so their order in the call does not matter.
         t.drop_many_in_place(names({"b", "a"}));
       },
       R"([{"Select":[]}])",
       {}},
      {"drop_many of nothing lists every column",
       {"a", "b"},
       [](TableBuilder& t) { t.drop_many_in_place({}); },
       "[" + own_select_json({"a", "b"}) + "]",
       {"a", "b"}},
      {"drop_many ignores unknown names and other letter cases",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         t.drop_many_in_place(names({"B", "zz", "c"}));
       },
       "[" + own_select_json({"a", "b"}) + "]",
       {"a", "b"}},
      {"a dropped column repeated by a Select goes entirely",
       {"a", "b"},
       [](TableBuilder& t) {
         // After the Select, a is listed twice, and the following drop removes both copies.
         t.select_in_place(names({"a", "b", "a"}));
         t.drop_in_place(ColumnName("a"));
       },
       "[" + own_select_json({"a", "b", "a"}) + "," + own_select_json({"b"}) + "]",
       {"b"}},
      // select
      {"select keeps a repeated name twice",
       {"a", "b"},
       [](TableBuilder& t) {
         t.select_in_place(names({"b", "b"}));
       },
       "[" + own_select_json({"b", "b"}) + "]",
       {"b", "b"}},
      {"select of nothing is an empty Select",
       {"a"},
       [](TableBuilder& t) { t.select_in_place({}); },
       R"([{"Select":[]}])",
       {}},
      {"select passes an unknown name on",
       {"a"},
       [](TableBuilder& t) { t.select_in_place(names({"q"})); },
       "[" + own_select_json({"q"}) + "]",
       {"q"}},
      {"select_as pairs each alias with its expression, in order",
       {"a", "b"},
       [](TableBuilder& t) {
         // Each pair is given as (expression, alias), yet the JSON writes the alias first.
         std::vector<std::pair<Expression, ColumnName>> selections;
         selections.emplace_back(col("b"), ColumnName("x"));
         selections.emplace_back(testing::int_lit(7), ColumnName("y"));
         t.select_as_in_place(std::move(selections));
       },
       "[{\"Select\":[" + pair_json("x", "b") + R"(,["y",{"Value":{"Int":7}}]]}])",
       {"x", "y"}},
      // with_columns and filter
      {"with_columns moves a replaced column last and adds new ones after it",
       {"a", "b", "c"},
       [](TableBuilder& t) {
         // Replacing a moves it after the untouched columns, and the new column n follows it: b,
         // c, a, n.
         t.with_columns_in_place({{ColumnName("a"), col("c")}, {ColumnName("n"), col("b")}});
       },
       "[{\"WithColumns\":[" + pair_json("a", "c") + "," + pair_json("n", "b") + "]}]",
       {"b", "c", "a", "n"}},
      {"with_columns takes a literal as a Value expression",
       {"a"},
       [](TableBuilder& t) {
         // A bare literal becomes a Value expression in the JSON.
         t.with_columns_in_place({{ColumnName("k"), PredicateValue(PredicateValue::Int{1})}});
       },
       R"([{"WithColumns":[["k",{"Value":{"Int":1}}]]}])",
       {"a", "k"}},
      {"with_column of TableOps is a WithColumns of one pair",
       {"a", "b"},
       [](TableBuilder& t) { t = with_column(std::move(t), "a", col("b")); },
       "[{\"WithColumns\":[" + pair_json("a", "b") + "]}]",
       {"b", "a"}},
      {"filter appends the condition and keeps the columns",
       {"a", "b"},
       [&](TableBuilder& t) { t.filter_in_place(testing::cond(greater_a)); },
       "[{\"Filter\":" + greater_a + "}]",
       {"a", "b"}},
  };
  // Every case gets a fresh single-source node list, so the node comparison below checks that
  // operations never add or alter nodes.
  for (const ColumnOpCase& c : cases) {
    std::vector<Node> nodes = {into_node(
        SqlValueNode{"p", DataViewName("V"), DataType::Int, std::nullopt}, NodeName("s"))};
    TableBuilder builder = testing::builder_over("T", c.start, nodes);
    // A Limit is appended before the case runs, so each case appends onto a table that already has
    // operations.
    builder.append_operation(table_op::Limit{std::nullopt, 5});
    c.apply(builder);
    // `appended` holds only what the case itself appended.
    EXPECT_EQ(testing::ops_json(builder, 1), c.appended) << c.what;
    EXPECT_EQ(column_texts(builder), c.columns) << c.what;
    // The current columns agree with a replay of the whole operation list.
    EXPECT_EQ(builder.outputs(), outputs(builder.table(), NodeName("T"))) << c.what;
    // Nothing but the current table's operations changes.
    EXPECT_EQ(builder.nodes(), nodes) << c.what;
    EXPECT_EQ(builder.name(), BranchId("T")) << c.what;
    // A fresh builder over the same start columns gives the expected inputs, since operations must
    // never touch them.
    EXPECT_EQ(builder.table().value_nodes, testing::builder_over("T", c.start).table().value_nodes)
        << c.what;
  }
}

// Every in-place call returns the builder, so calls chain. Each appends exactly one operation.
// Dropping a leaves b, c; renaming b to x gives x, c; the filter keeps them; selecting c leaves c.
TEST(ColumnOperations, ChainOnOneBuilder) {
  TableBuilder builder = testing::builder_over("T", {"a", "b", "c"});
  builder.drop_in_place(ColumnName("a"))
      .rename_in_place(renames({{"b", "x"}}))
      .filter_in_place(testing::cond(R"("True")"))
      .select_in_place(names({"c"}));
  EXPECT_EQ(builder.table().table_operations.size(), 4u);
  EXPECT_EQ(column_texts(builder), (Texts{"c"}));
}

TEST(TableOpsOfABuilder, IntoTableBuilderGivesTheBuilderBack) {
  TableBuilder builder = testing::builder_over("T", {"a"});
  builder.filter_in_place(testing::cond(R"("False")"));
  const TableBuilder before = builder;
  // Converting back must give a builder equal to the one put in, operations included.
  EXPECT_EQ(into_table_builder(std::move(builder)), before);
}

TEST(Placeholder, IsEmptyAndNamedFromItsPrefix) {
  // A placeholder holds no nodes and an empty table, and its name is a fixed prefix plus a
  // generated suffix.
  TableBuilder placeholder = TableBuilder::placeholder();
  EXPECT_TRUE(placeholder.nodes().empty());
  EXPECT_EQ(placeholder.table(), Table{});
  EXPECT_EQ(testing::masked(placeholder.name().view()), "default_uninit_table@#######");
}

TEST(ColumnOperationsDocument, RenameDropWithColumnsFilterAndSelect) {
  Builder source;
  for (const char* name : {"amount", "region"}) {
    source.source_nodes.emplace_back(
        testing::ref(name, name),
        into_node(SqlValueNode{std::string("SELECT ") + name, DataViewName("sales"),
                               DataType::Float, std::nullopt},
                  NodeName(name)));
    source.col_mappings.push_back(ColMapping{ColumnName(name), ColumnName(name)});
  }
  // Two source nodes with matching mappings give the pass-through Select that begins the list.
  TableBuilder builder = std::move(source).to_table();
  // Each call becomes its own operation. with_columns adds doubled. The rename selects amount,
  // area read from region, and doubled. The drop selects area and doubled. The filter reads area,
  // and select_as finally exposes doubled as value.
  builder.with_columns_in_place({{ColumnName("doubled"), col("amount")}})
      .rename_in_place(renames({{"region", "area"}}))
      .drop_in_place(ColumnName("amount"))
      .filter_in_place(testing::cond(
          R"({"Equals":[{"Value":{"Node":"area"}},{"Value":{"String":"N"}},false]})"));
  std::vector<std::pair<Expression, ColumnName>> selections;
  selections.emplace_back(col("doubled"), ColumnName("value"));
  builder.select_as_in_place(std::move(selections));

  // Building consumes the builder, so the document is written from the returned nodes.
  const std::vector<Node> nodes = ok(std::move(builder).build());
  const std::string indented = testing::masked(write_node_document(nodes));
  EXPECT_EQ(indented, R"([
  {
    "name": "amount",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SELECT amount",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": null
    }
  },
  {
    "name": "region",
    "spec": {
      "type": "SqlValueNode",
      "sql_projection": "SELECT region",
      "data_view_name": "sales",
      "data_type": "Float",
      "column_name": null
    }
  },
  {
    "name": "tbl_from_source_nodes_@#######",
    "spec": {
      "type": "Table",
      "value_nodes": [
        "amount",
        "region"
      ],
      "table_operations": [
        {
          "Select": [
            [
              "amount",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ],
            [
              "region",
              {
                "Value": {
                  "Node": "region"
                }
              }
            ]
          ]
        },
        {
          "WithColumns": [
            [
              "doubled",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ]
          ]
        },
        {
          "Select": [
            [
              "amount",
              {
                "Value": {
                  "Node": "amount"
                }
              }
            ],
            [
              "area",
              {
                "Value": {
                  "Node": "region"
                }
              }
            ],
            [
              "doubled",
              {
                "Value": {
                  "Node": "doubled"
                }
              }
            ]
          ]
        },
        {
          "Select": [
            [
              "area",
              {
                "Value": {
                  "Node": "area"
                }
              }
            ],
            [
              "doubled",
              {
                "Value": {
                  "Node": "doubled"
                }
              }
            ]
          ]
        },
        {
          "Filter": {
            "Equals": [
              {
                "Value": {
                  "Node": "area"
                }
              },
              {
                "Value": {
                  "String": "N"
                }
              },
              false
            ]
          }
        },
        {
          "Select": [
            [
              "value",
              {
                "Value": {
                  "Node": "doubled"
                }
              }
            ]
          ]
        }
      ]
    }
  }
])");
  // The compact writer must match the indented text with the white space outside strings removed,
  // as in the builder test.
  EXPECT_EQ(testing::masked(write_node_document(nodes, json::Layout::Compact)),
            testing::strip_layout(indented));
}

}  // namespace
}  // namespace orvik::dsl
