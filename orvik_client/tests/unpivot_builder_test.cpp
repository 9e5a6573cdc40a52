/*
 * Checks how UnPivotBuilder turns a table builder into an unpivot step. into_table consumes the
 * builder and returns a new TableBuilder whose node list gains an "unpivot_" node holding the
 * Unpivot spec, followed by the finished input table. The returned table gets a fresh "table_"
 * name and no operations. It holds one reference into the unpivot node per output column: retained
 * columns, then distinct mapping targets in byte order, then the optional names that were set.
 * Column texts given to the builder are pointed at the input table's name in the written spec.
 */
#include "orvik/dsl/unpivot_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "dsl_cases.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik::dsl {
namespace {

using testing::builder_over;
using testing::generated_from;
using testing::masked;
using testing::node_names;
using testing::refs_text;
using testing::Texts;

// Writes only the node's spec in the compact layout and applies masked to the text before it is
// compared.
std::string spec_json(const Node& node) {
  std::string out;
  json::JsonWriter writer(out, json::Layout::Compact);
  serialize(node.spec, writer);
  return masked(out);
}

// A table t over id, price and cost with one finished node before it.
TableBuilder wide_input() {
  TableBuilder input =
      builder_over("t", {"id", "price", "cost"}, {Node{NodeName("src"), Table{}, std::nullopt}});
  // Dropping a column the table doesn't have gives the input something beyond its column list; the
  // tests expect that to travel with the finished input node and not reach the new table.
  input.drop_in_place(ColumnName("nothing"));
  return input;
}

TEST(UnPivotBuilder, StartsEmptyOverItsInput) {
  UnPivotBuilder unpivot(wide_input());
  EXPECT_EQ(unpivot.spec, Unpivot{});
  EXPECT_EQ(unpivot.input, wide_input());
}

TEST(UnPivotBuilder, IntoTableAppendsTheUnpivotThenItsInputAndReadsTheUnpivot) {
  UnPivotBuilder unpivot(wide_input());
  unpivot.add_retained_column("id")
      .add_column_mapping("price", "VALUE")
      .add_column_mapping("cost", "VALUE")
      .with_write_unpivoted_column_name("SRC");
  // Taken before into_table, which runs on an rvalue and leaves the builder moved from.
  const Table input_table = unpivot.input.table();

  TableBuilder out = std::move(unpivot).into_table();

  EXPECT_EQ(node_names(out.nodes()), (Texts{"src", "unpivot_@#######", "t"}));
  const NodeName u = out.nodes()[1].name;
  EXPECT_TRUE(generated_from(u.view(), "unpivot_")) << u;
  // The texts "id", "price" and "cost" come out as ["t", column], so the spec points at the input
  // table; unset optional fields are written as null, not left out.
  EXPECT_EQ(spec_json(out.nodes()[1]),
            R"({"type":"Unpivot","retained_columns":[["t","id"]],)"
            R"("column_mappings":[{"source":{"ByName":["t","price"]},"target_column":"VALUE"},)"
            R"({"source":{"ByName":["t","cost"]},"target_column":"VALUE"}],)"
            R"("write_unpivoted_column_name":"SRC","write_unpivoted_column_type":null,)"
            R"("attribute_index_name":null,"index_name":null})");
  // The input table is finished as it was: its columns and its operations.
  EXPECT_EQ(std::get<Table>(out.nodes()[2].spec), input_table);
  EXPECT_FALSE(out.nodes()[1].metadata || out.nodes()[2].metadata);

  // Output columns here are retained id, then VALUE once although two mappings target it, then the
  // written name SRC, each referring to the unpivot node u.
  EXPECT_TRUE(generated_from(out.name().view(), "table_")) << out.name();
  EXPECT_TRUE(out.table().table_operations.empty());
  EXPECT_EQ(refs_text(out.table().value_nodes),
            (Texts{"unpivot_@#######/id", "unpivot_@#######/VALUE", "unpivot_@#######/SRC"}));
  EXPECT_EQ(out.table().value_nodes[0].node, u);
}

TEST(UnPivotBuilder, WithoutSettingsStillAppendsBothNodes) {
  TableBuilder out = UnPivotBuilder(wide_input()).into_table();
  EXPECT_EQ(node_names(out.nodes()), (Texts{"src", "unpivot_@#######", "t"}));
  EXPECT_EQ(std::get<Unpivot>(out.nodes()[1].spec), Unpivot{});
  EXPECT_TRUE(out.table().value_nodes.empty());
  EXPECT_TRUE(out.column_names().empty());
}

// Worked cases: targets b, a, b give a, b; "Z" (0x5A) sorts before "a" (0x61). Retained columns
// keep their repeats and given order; only targets are deduplicated and sorted.
TEST(UnPivotBuilder, OutputColumnsAreRetainedThenDistinctTargetsInByteOrderThenTheNames) {
  struct Case {
    std::vector<std::string> retained;
    std::vector<std::string> targets;
    Texts columns;
  };
  const std::vector<Case> cases = {
      {{}, {"b", "a", "b"}, {"a", "b"}},
      {{}, {"a", "Z"}, {"Z", "a"}},
      // Repeats of retained columns are kept, and a target named like a
      // retained column is listed again.
      {{"id", "k", "id"}, {"id", "v"}, {"id", "k", "id", "id", "v"}},
      // Bytes, not characters: "é" (0xC3 0xA9) after "z".
      {{}, {"\xC3\xA9", "z", "Z"}, {"Z", "z", "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    UnPivotBuilder unpivot(wide_input());
    unpivot.add_retained_columns(c.retained);
    // Every target reads from price, so only the target names decide the output order.
    for (const std::string& target : c.targets) unpivot.add_column_mapping("price", target);
    TableBuilder out = std::move(unpivot).into_table();
    Texts columns;
    for (const ValueNodeRef& ref : out.table().value_nodes) columns.push_back(ref.column.str());
    EXPECT_EQ(columns, c.columns);
  }
}

// Optional names follow the spec's field order (write name, write type, attribute index, index)
// whatever order they were set in; the second with_index_name replaces "first_index".
TEST(UnPivotBuilder, OptionalNamesComeLastInDeclarationOrderAndLaterSettingsWin) {
  UnPivotBuilder unpivot(wide_input());
  unpivot.with_index_name("first_index")
      .with_attribute_index_name("attr")
      .with_write_unpivoted_column_type("TYPE")
      .with_write_unpivoted_column_name("NAME")
      .with_index_name("idx")
      .add_column_mapping("price", "VALUE");
  TableBuilder out = std::move(unpivot).into_table();
  Texts columns;
  for (const ValueNodeRef& ref : out.table().value_nodes) columns.push_back(ref.column.str());
  EXPECT_EQ(columns, (Texts{"VALUE", "NAME", "TYPE", "attr", "idx"}));
  EXPECT_EQ(std::get<Unpivot>(out.nodes()[1].spec).index_name, ColumnName("idx"));
}

TEST(UnPivotBuilder, MappingsByTypeArePointedAtTheInputToo) {
  UnPivotBuilder unpivot(wide_input());
  // One by-type mapping lists several possible sources under one data type; into_table points each
  // source and each retained column at t, and AMOUNT becomes one output column.
  unpivot.add_column_mapping_by_type({"price", "cost"}, DataType::Float, "AMOUNT")
      .add_retained_columns({"id", "k"});
  // Before into_table a reference made from a text holds it in both parts.
  EXPECT_EQ(refs_text(unpivot.spec.retained_columns), (Texts{"id/id", "k/k"}));

  TableBuilder out = std::move(unpivot).into_table();
  EXPECT_EQ(spec_json(out.nodes()[1]),
            R"({"type":"Unpivot","retained_columns":[["t","id"],["t","k"]],)"
            R"("column_mappings":[{"source":{"ByDataType":{"data_type":"Float",)"
            R"("potential_sources":[["t","price"],["t","cost"]]}},"target_column":"AMOUNT"}],)"
            R"("write_unpivoted_column_name":null,"write_unpivoted_column_type":null,)"
            R"("attribute_index_name":null,"index_name":null})");
  EXPECT_EQ(refs_text(out.table().value_nodes),
            (Texts{"unpivot_@#######/id", "unpivot_@#######/k", "unpivot_@#######/AMOUNT"}));
}

// Equal inputs still get different generated names for both the unpivot node and the new table.
TEST(UnPivotBuilder, EachUnpivotDrawsNewNames) {
  TableBuilder a = UnPivotBuilder(wide_input()).into_table();
  TableBuilder b = UnPivotBuilder(wide_input()).into_table();
  EXPECT_NE(a.nodes()[1].name, b.nodes()[1].name);
  EXPECT_NE(a.name(), b.name());
}

TEST(UnPivotBuilder, TheResultBuildsIntoADocumentEndingWithTheNewTable) {
  UnPivotBuilder unpivot(wide_input());
  unpivot.add_retained_column("id").add_column_mapping("price", "VALUE");
  // The new table's own node is appended after its input t.
  std::vector<Node> nodes = ok(std::move(unpivot).into_table().build());
  EXPECT_EQ(node_names(nodes), (Texts{"src", "unpivot_@#######", "t", "table_@#######"}));
}

}  // namespace
}  // namespace orvik::dsl
