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

// Nodes of every kind, `times` over.
std::vector<Node> every_kind_times(int times) {
  std::vector<Node> nodes;
  for (int i = 0; i < times; ++i) {
    for (Node& node : every_kind()) nodes.push_back(std::move(node));
  }
  return nodes;
}

// The guarded writer given memory as each case has it. Every case runs on a
// small stack, so that the walk has moved to with_stack's threads when a
// refusal stops it. Three documents: long texts between the kinds of node
// (thousands of bytes a line: counted at the check point); only the kinds
// of node, over and over (a few dozen bytes a line: the count gives up
// until count_by); and a few of those before a deep filter (counted when
// the count is tried again, at 64 times the check point, in the deep node).
TEST(NodeWriter, DocumentWithinMemoryIsRefusedWithItsSizeOrWrittenAsIs) {
  std::vector<Node> long_texts = every_kind();
  for (int i = 0; i < 4; ++i) {
    long_texts.push_back(into_node(SqlValueNode{test_support::repeated("SELECT \"a\"\t", 6 << 10),
                                                DataViewName("V"), DataType::Int, std::nullopt},
                                   NodeName("long")));
    for (Node& node : every_kind()) long_texts.push_back(std::move(node));
  }
  const std::vector<Node> broad = every_kind_times(200);
  std::vector<Node> broad_then_deep = every_kind_times(8);
  Condition filter = Condition::True{};
  for (int i = 0; i < 300; ++i) filter = Condition(Condition::Not{share(std::move(filter))});
  Table deep_table;
  deep_table.table_operations = {table_op::Filter{std::move(filter)}};
  broad_then_deep.push_back(Node{NodeName("deep"), std::move(deep_table), std::nullopt});

  struct Document {
    const std::vector<Node>* nodes;
    std::string plain;
  };
  Document documents[] = {{&long_texts, write_node_document(long_texts)},
                          {&broad, write_node_document(broad)},
                          {&broad_then_deep, write_node_document(broad_then_deep)}};
  const std::string& long_plain = documents[0].plain;
  ASSERT_GT(long_plain.size(), 256u << 10);
  ASSERT_LT(long_plain.size(), 1u << 20);
  ASSERT_GT(documents[1].plain.size(), 512u << 10);
  // The deep node starts between 1 and 64 KiB and ends well after that.
  ASSERT_GT(documents[2].plain.find("\"deep\""), 1u << 10);
  ASSERT_LT(documents[2].plain.find("\"deep\""), 64u << 10);
  ASSERT_GT(documents[2].plain.size(), 128u << 10);

  // Written: as write_node_document writes it. Counted: the same, in room
  // made for exactly its size when it was counted.
  enum class Outcome { Written, Counted, Refused };
  constexpr std::uint64_t kNever = UINT64_MAX;
  struct Case {
    const char* name;
    int document;
    std::uint64_t check_point;
    std::uint64_t count_by;
    // The memory available, given the text's size.
    std::optional<std::uint64_t> (*available)(std::uint64_t size);
    // How often memory is read.
    int reads;
    Outcome outcome;
  };
  const auto one = [](std::uint64_t) -> std::optional<std::uint64_t> { return 1; };
  const auto two_copies = [](std::uint64_t s) -> std::optional<std::uint64_t> { return 2 * s; };
  const auto short_of_two = [](std::uint64_t s) -> std::optional<std::uint64_t> {
    return 2 * s - 1;
  };
  const auto unknown = [](std::uint64_t) -> std::optional<std::uint64_t> { return std::nullopt; };
  const Case cases[] = {
      {"a text shorter than the check point reads nothing", 0, 1 << 20, kNever, one, 0,
       Outcome::Written},
      {"counted and kept at the check point", 0, 72 << 10, kNever, two_copies, 1, Outcome::Counted},
      {"refused at the check point", 0, 72 << 10, kNever, short_of_two, 1, Outcome::Refused},
      {"counted and kept at a check point near the end", 0, 320 << 10, kNever, two_copies, 1,
       Outcome::Written},
      {"room for exactly two copies: counted and kept", 0, 256, kNever, two_copies, 1,
       Outcome::Counted},
      {"a byte short of two copies: refused", 0, 256, kNever, short_of_two, 1, Outcome::Refused},
      {"the check point at the first container", 0, 0, kNever, one, 1, Outcome::Refused},
      {"count_by at the first container", 0, 1 << 20, 0, one, 1, Outcome::Refused},
      {"memory unknown: counted and kept", 0, 256, kNever, unknown, 1, Outcome::Counted},
      {"a broad document is not counted before count_by", 1, 256, kNever, one, 0, Outcome::Written},
      {"a broad document counted at count_by and kept", 1, 256, 128 << 10, two_copies, 1,
       Outcome::Counted},
      {"a broad document counted at count_by and refused", 1, 256, 128 << 10, short_of_two, 1,
       Outcome::Refused},
      {"counted when tried again, in the deep node, and refused", 2, 1 << 10, kNever, short_of_two,
       1, Outcome::Refused},
      {"counted when tried again, in the deep node, and kept", 2, 1 << 10, kNever, two_copies, 1,
       Outcome::Counted},
      // A document of a few hundred KiB is looked at: the first check point
      // is far below the size at which a broad one must be counted.
      {"the default check point and count_by, refused", 0, MemoryBudget{}.check_point,
       MemoryBudget{}.count_by, short_of_two, 1, Outcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document& document = documents[c.document];
    const std::uint64_t size = document.plain.size();
    int reads = 0;
    MemoryBudget budget;
    budget.check_point = c.check_point;
    budget.count_by = c.count_by;
    budget.available = [&] {
      ++reads;
      return c.available(size);
    };
    std::optional<Expected<json::TextBuffer, DocumentTooLarge>> written;
    test_support::run_on_small_stack(
        [&] { written.emplace(write_indented_document_within(*document.nodes, budget)); });
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(reads, c.reads);
    if (c.outcome == Outcome::Refused) {
      ASSERT_FALSE(written->has_value());
      EXPECT_EQ(written->error().size, size);
      EXPECT_EQ(written->error().available, c.available(size));
    } else {
      ASSERT_TRUE(written->has_value());
      EXPECT_EQ((*written)->view(), document.plain);
      if (c.outcome == Outcome::Counted) {
        EXPECT_EQ((*written)->room(), size);
      }
    }
  }
}

// The count at the check point walks the node being written from its start
// and may take one step per 64 bytes of the text written over the part
// already written: a node whose first part (a select of long column names)
// takes a step per 94 bytes or so is counted there and refused, one of a
// step per 40 bytes is given up on and written whole, as the document is
// shorter than the next check point. Past the check point the node is deep
// (a filter of nested Nots), a count that costs next to nothing.
TEST(NodeWriter, TheCountOverTheWrittenPartOfANodeMayTakeAStepPer64Bytes) {
  struct Case {
    std::size_t name_length;
    bool counted;
  };
  for (const Case c : {Case{384, true}, Case{100, false}}) {
    SCOPED_TRACE(c.name_length);
    table_op::Select select;
    for (int i = 0; i < 400; ++i) {
      select.columns.emplace_back(ColumnName(std::string(c.name_length, 'a' + i % 26)),
                                  testing::col(std::string(c.name_length, 'b')));
    }
    Condition filter = Condition::True{};
    for (int i = 0; i < 300; ++i) filter = Condition(Condition::Not{share(std::move(filter))});
    Table table;
    table.table_operations = {std::move(select), table_op::Filter{std::move(filter)}};
    const std::vector<Node> nodes{Node{NodeName("t"), std::move(table), std::nullopt}};
    const std::string plain = write_node_document(nodes);

    MemoryBudget budget;
    // In the select's last column: the filter opens the next container.
    budget.check_point = plain.find("\"Filter\"") - 200;
    ASSERT_LT(plain.size(), 64 * budget.check_point);
    int reads = 0;
    budget.available = [&]() -> std::optional<std::uint64_t> {
      ++reads;
      return 1;
    };
    const auto written = write_indented_document_within(nodes, budget);
    EXPECT_EQ(reads, c.counted ? 1 : 0);
    if (c.counted) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().size, plain.size());
    } else {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(written->view(), plain);
    }
  }
}

// A count may give up at any of its steps, its closing bracket's
// included: the document is then written whole as the plain writer writes
// it, and a count allowed every step it takes is the one count made (memory
// is read once).
// Counted from the first node, from one in the middle and from the last, by
// count_by (no pace to give up at first, and counted again at every
// container after giving up, each count giving up at the same step).
TEST(NodeWriter, ACountGivingUpAtAnyStepLeavesTheDocumentWhole) {
  const std::vector<Node> nodes = every_kind();
  const std::string plain = write_node_document(nodes);
  const auto counts_within = [&](std::uint64_t most_steps) {
    return json::SizeCounter::count_within(
               json::Layout::Indented, std::nullopt, most_steps,
               [&](json::SizeCounter& counter) { serialize_nodes(nodes, counter); })
        .has_value();
  };
  // The steps of the whole document: no count from a check point takes more.
  std::uint64_t all_steps = 1;
  while (!counts_within(all_steps)) all_steps *= 2;
  for (std::uint64_t step = all_steps / 2; step > 0; step /= 2) {
    if (counts_within(all_steps - step)) all_steps -= step;
  }
  ASSERT_GT(all_steps, 200u);
  const std::uint64_t check_points[] = {0, plain.size() / 2, plain.rfind("\"name\"")};
  for (const std::uint64_t check_point : check_points) {
    SCOPED_TRACE(check_point);
    for (std::uint64_t most_steps = 0; most_steps <= all_steps; ++most_steps) {
      SCOPED_TRACE(most_steps);
      int reads = 0;
      MemoryBudget budget;
      budget.count_by = check_point;
      budget.count_steps_at_most = most_steps;
      budget.available = [&]() -> std::optional<std::uint64_t> {
        ++reads;
        return std::nullopt;
      };
      const auto written = write_indented_document_within(nodes, budget);
      ASSERT_TRUE(written.has_value());
      ASSERT_EQ(written->view(), plain);
      if (most_steps == all_steps) {
        EXPECT_EQ(reads, 1);
      }
    }
  }
}

// The default check point, met at every place of a document's last node
// and after every number of steps the count of it takes: a filler text
// brings the document to 64 KiB at the start of a union of `inputs` names
// (a step each), or `shift` bytes before it. Written as the plain writer
// writes it.
TEST(NodeWriter, DocumentsAcrossTheFirstCheckPointAreWrittenWhole) {
  const std::uint64_t check_point = MemoryBudget{}.check_point;
  const auto document = [](std::size_t filler, std::size_t inputs) {
    std::vector<Node> nodes;
    nodes.push_back(into_node(
        SqlValueNode{std::string(filler, 'f'), DataViewName("V"), DataType::Int, std::nullopt},
        NodeName("filler")));
    std::vector<NodeName> names;
    for (std::size_t i = 0; i < inputs; ++i) names.emplace_back("t" + std::to_string(i));
    nodes.push_back(Node{NodeName("u"), Union{std::move(names), std::nullopt}, std::nullopt});
    return nodes;
  };
  // The filler length at which the union's node starts at the check point.
  const std::string first = write_node_document(document(0, 0));
  const std::size_t filler_at_check_point = check_point - first.find("{", 1);
  struct Sweep {
    std::size_t inputs_from, inputs_to;
    std::size_t shift_from, shift_to;
  };
  for (const Sweep sweep : {Sweep{0, 1400, 0, 1}, Sweep{600, 601, 0, 9000}}) {
    for (std::size_t inputs = sweep.inputs_from; inputs < sweep.inputs_to; ++inputs) {
      for (std::size_t shift = sweep.shift_from; shift < sweep.shift_to; ++shift) {
        const std::vector<Node> nodes = document(filler_at_check_point - shift, inputs);
        MemoryBudget budget;
        budget.available = [] { return std::optional<std::uint64_t>(); };
        const auto written = write_indented_document_within(nodes, budget);
        ASSERT_TRUE(written.has_value());
        ASSERT_EQ(written->view(), write_node_document(nodes))
            << "inputs " << inputs << ", shift " << shift;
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
