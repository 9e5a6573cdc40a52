#include "orvik/graph/node_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/test_support/deep_input.hpp"

namespace orvik {
namespace {

using testing::every_kind;
using testing::ref;

// The compact form of each node of every_kind(), in order.
const char* const kEveryKindCompact[] = {
    R"({"name":"s1","spec":{"type":"SqlValueNode","sql_projection":"SELECT \"a\"\t\\ \u0001\u001f )"
    "\xc3\xa9"
    R"(","data_view_name":"V","data_type":"Int","column_name":null}})",

    R"({"name":"g","spec":{"type":"GraphQlArrayParam","param_name":"p","value":"v",)"
    R"("data_view_name":"V","data_type":"String","column_name":"gc"},"metadata":{}})",

    R"({"name":"h","spec":{"type":"HttpValueNode","params":{"B":null,"a":[true,"x"],"b":1,")"
    "\xc3\xa9"
    R"(":-2},)"
    R"("data_view_name":"V","data_type":"Float","column_name":"hc"},"metadata":{"source":"user"}})",

    R"({"name":"d","spec":{"type":"DerivedNode","rule_set":{"rules":[{"condition":{"IsEmpty":)"
    R"({"Value":{"Node":"x"}}},"on_match":{"Value":{"Int":1}},"priority":null}],"default":)"
    R"({"Value":{"Int":0}}},"depend_on":["s1"],"column_name":"dc"},)"
    R"("metadata":{"exclude_from_output":true,"source":"system"}})",

    R"({"name":"j","spec":{"type":"Join","left":"t1","right":"t2","join_mode":"Semi",)"
    R"("join_on":[[{"Value":{"Node":"a"}},{"Value":{"Node":"b"}}]],"suffix":"_right",)"
    R"("left_branch_name":null,"right_branch_name":"rb"},"metadata":{"exclude_from_output":false}})",

    R"({"name":"f","spec":{"type":"Fork","value_nodes":[["t","a"],"a"]}})",

    R"({"name":"gb","spec":{"type":"GroupBy","attributes":["k"],"value_nodes":[{"Sum":["t","amount"]},)"
    R"({"WeightedAvg":{"value":"price","weight":"qty"}}],"filter":"True"}})",

    R"({"name":"u","spec":{"type":"Union","inputs":["a","b"],"columns":null}})",

    R"({"name":"t","spec":{"type":"Table","value_nodes":[["s1","c"],"x"],"table_operations":[)"
    R"({"Sort":[{"by":{"Value":{"Node":"x"}},"descending":true,"nulls_last":false}]},)"
    R"({"Filter":{"Greater":[{"Value":{"Node":"x"}},{"Value":{"Int":1}}]}},)"
    R"({"Limit":{"offset":-1,"limit":null}},)"
    R"({"Select":[["a",{"Value":{"Node":["t","x"]}}]]},)"
    R"({"WithColumns":[]},)"
    R"({"WithRowNumber":["rn",null]},)"
    R"({"Limit":{"offset":null,"limit":4294967295}},)"
    R"({"WithRowNumber":["rn1",1]}]}})",

    R"({"name":"up","spec":{"type":"Unpivot","retained_columns":["k"],"column_mappings":[)"
    R"({"source":{"ByName":["t","a"]},"target_column":"t1"},)"
    R"({"source":{"ByDataType":{"data_type":"Date","potential_sources":["a","b"]}},"target_column":"t2"}],)"
    R"("write_unpivoted_column_name":"name","write_unpivoted_column_type":null,)"
    R"("attribute_index_name":null,"index_name":"idx"}})",

    R"({"name":"gen","spec":{"type":"Probe","keys":[["t","k"],"z"],"filter":"False"}})",
};

TEST(NodeWriter, EveryKindInTheCompactLayout) {
  const std::vector<Node> nodes = every_kind();
  ASSERT_EQ(nodes.size(), std::size(kEveryKindCompact));
  std::string document = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(json::to_json(nodes[i]), kEveryKindCompact[i]) << "node " << i;
    if (i > 0) document += ",";
    document += kEveryKindCompact[i];
  }
  document += "]";
  EXPECT_EQ(write_node_document(nodes, json::Layout::Compact), document);
}

TEST(NodeWriter, IndentedLayoutDiffersOnlyInWhiteSpace) {
  const std::vector<Node> nodes = every_kind();
  const std::string indented = write_node_document(nodes);
  const std::string compact = write_node_document(nodes, json::Layout::Compact);
  EXPECT_NE(indented, compact);
  EXPECT_EQ(testing::strip_layout(indented), compact);
  EXPECT_NE(indented.back(), '\n');
}

TEST(NodeWriter, IndentedNodeLayout) {
  std::vector<Node> nodes;
  nodes.push_back(Node{NodeName("u"), Union{{}, std::nullopt}, NodeMetadata{}});
  nodes.push_back(Node{NodeName("f"), Fork{{ref("t", "a")}}, std::nullopt});
  EXPECT_EQ(write_node_document(nodes), R"([
  {
    "name": "u",
    "spec": {
      "type": "Union",
      "inputs": [],
      "columns": null
    },
    "metadata": {}
  },
  {
    "name": "f",
    "spec": {
      "type": "Fork",
      "value_nodes": [
        [
          "t",
          "a"
        ]
      ]
    }
  }
])");
}

TEST(NodeWriter, EmptyListAndAppending) {
  EXPECT_EQ(write_node_document({}), "[]");
  EXPECT_EQ(write_node_document({}, json::Layout::Compact), "[]");

  // The request body embeds the compact document after its own text.
  std::string body = R"({"graph_nodes":)";
  const std::vector<Node> nodes = {Node{NodeName("u"), Union{}, std::nullopt}};
  append_node_document(nodes, body);
  EXPECT_EQ(body,
            R"({"graph_nodes":[{"name":"u","spec":{"type":"Union","inputs":[],"columns":null}}])");
}

TEST(NodeWriter, DocumentSizeIsTheWrittenLength) {
  const std::vector<Node> nodes = every_kind();
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    const std::uint64_t size = node_document_size(nodes, layout);
    EXPECT_EQ(size, write_node_document(nodes, layout).size());
    EXPECT_EQ(node_document_size({}, layout), 2u);
  }
}

// The guarded writer given memory as each case has it. Every case runs on a
// small stack, so that the walk has moved to with_stack's threads when a
// refusal stops it. Between the kinds of node come long texts: the writer
// gives the text room before a check point far into it.
TEST(NodeWriter, DocumentWithinMemoryIsRefusedWithItsSizeOrWrittenAsIs) {
  std::vector<Node> nodes = every_kind();
  for (int i = 0; i < 4; ++i) {
    nodes.push_back(into_node(SqlValueNode{test_support::repeated("SELECT \"a\"\t", 6 << 10),
                                           DataViewName("V"), DataType::Int, std::nullopt},
                              NodeName("long")));
    for (Node& node : every_kind()) nodes.push_back(std::move(node));
  }
  const std::string plain = write_node_document(nodes);
  const std::uint64_t size = plain.size();
  ASSERT_GT(size, 256u << 10);
  ASSERT_LT(size, 1u << 20);
  enum class Outcome { Written, WrittenIntoExactBuffer, Refused };
  struct Case {
    const char* name;
    std::uint64_t check_point;
    // The memory available, given the text's size.
    std::optional<std::uint64_t> (*available)(std::uint64_t size);
    // How often memory is read.
    int reads;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a text shorter than the check point reads nothing", 1 << 20,
       [](std::uint64_t) -> std::optional<std::uint64_t> { return 1; }, 0, Outcome::Written},
      {"given room, then counted and kept at the check point", 72 << 10,
       [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s; }, 1, Outcome::Written},
      {"given room, then refused at the check point", 72 << 10,
       [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s - 1; }, 1,
       Outcome::Refused},
      {"given room, then counted and kept at a check point near the end", 320 << 10,
       [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s; }, 1, Outcome::Written},
      {"room for exactly two copies: counted and kept", 256,
       [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s; }, 1,
       Outcome::WrittenIntoExactBuffer},
      {"a byte short of two copies: refused", 256,
       [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s - 1; }, 1,
       Outcome::Refused},
      {"the check point at the first container", 0,
       [](std::uint64_t) -> std::optional<std::uint64_t> { return 2; }, 1, Outcome::Refused},
      {"memory unknown: counted and kept", 256,
       [](std::uint64_t) -> std::optional<std::uint64_t> { return std::nullopt; }, 1,
       Outcome::WrittenIntoExactBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    MemoryBudget budget;
    budget.check_point = c.check_point;
    budget.available = [&] {
      ++reads;
      return c.available(size);
    };
    std::optional<Expected<std::string, DocumentTooLarge>> written;
    test_support::run_on_small_stack(
        [&] { written.emplace(write_indented_document_within(nodes, budget)); });
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(reads, c.reads);
    if (c.outcome == Outcome::Refused) {
      ASSERT_FALSE(written->has_value());
      EXPECT_EQ(written->error().size, size);
      EXPECT_EQ(written->error().available, c.available(size));
    } else {
      ASSERT_TRUE(written->has_value());
      EXPECT_EQ(**written, plain);
      if (c.outcome == Outcome::WrittenIntoExactBuffer) {
        EXPECT_EQ((*written)->capacity(), size);
      }
    }
  }
}

TEST(NodeWriter, SpecTypeNames) {
  const std::vector<Node> nodes = every_kind();
  std::vector<std::string_view> names;
  for (const Node& node : nodes) names.push_back(spec_type_name(node.spec));
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "SqlValueNode", "GraphQlArrayParam", "HttpValueNode", "DerivedNode", "Join",
                       "Fork", "GroupBy", "Union", "Table", "Unpivot", "Probe"}));
}

}  // namespace
}  // namespace orvik
