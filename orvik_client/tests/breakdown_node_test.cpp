/*
 * Tests the Breakdown node spec: its exact compact and indented JSON, reading it back both alone
 * and inside node documents, defaults for absent fields, and the exact error message for each
 * malformed input. It also checks the order in which its value-node references are visited and its
 * generic clone, equals and debug operations. Further tests check that the process-wide REGISTRY
 * holds only "Breakdown" at load and that an external tool named by ORVIK_CASE echoes a node
 * document unchanged. A local GenericNodeRegistry is shown to look names up and replace
 * constructors, and to stay poisoned once a writer throws under its lock.
 */
#include "orvik/breakdown/breakdown_node.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/graph/node_decoder.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/graph/registry.hpp"
#include "orvik/json/writer.hpp"

namespace orvik {
namespace {

using testing::cond;
using testing::expr;
using testing::ref;

// Keys as the breakdown makes them: node part and column part alike.
ValueNodeRef key(std::string_view name) {
  // Both parts get the same name, so key("k") equals what reading a bare "k" yields.
  // AbsentValuesStayAbsent writes ref("", "k") and reads it back as key("k").
  return ref(name, name);
}

// Region and city; a Sum of amount and a WeightedAvg of price by quantity;
// no filter, no separator; a Sort of levels 1 and 2, a Filter of level 2
// and a Limit of 5 on every level.
Breakdown example() {
  Breakdown b;
  b.attributes = {key("region"), key("city")};
  b.value_nodes = {Aggregation(Aggregation::Sum{key("amount")}),
                   Aggregation(Aggregation::WeightedAvg{key("price"), key("quantity")})};
  // The condition written as the JSON string "True"; both expected layouts show it back as
  // "filter":"True".
  b.filter = cond(R"("True")");
  // A LevelRange{1, 3} is written as {"start":1,"end":3}, and a std::nullopt range is written as
  // null.
  b.level_operations = {
      {LevelRange{1, 3},
       level_op::Sort{{SortBy{expr(R"({"Value":{"Node":"amount"}})"), true, true}}}},
      {LevelRange{2, 3},
       level_op::Filter{
           cond(R"({"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":100}}]})")}},
      {std::nullopt, level_op::Limit{std::nullopt, 5}},
  };
  return b;
}

// ORVIK_TRY_ASSIGN returns the parse Error early. Otherwise the value is moved into deserialize,
// whose error message reaches the caller unchanged.
Expected<Breakdown, Error> read_content(std::string_view text) {
  ORVIK_TRY_ASSIGN(json::Value value, json::parse(text));
  return json::deserialize<Breakdown>(std::move(value));
}

NodeSpec as_spec(const Breakdown& b) {
  // Boxes a copy of b as a type-erased NodeSpec, so it can go through json::to_json and node
  // documents as any registered spec would.
  return NodeSpec(GenericSpecBox(std::make_unique<Breakdown>(b)));
}

// The "type" tag comes first, then the fields in declaration order. node_id_separator is written
// as null, never left out. The tag appears only when a NodeSpec is written; a bare Breakdown (see
// AbsentValuesStayAbsent) has none.
constexpr std::string_view kExampleCompact =
    R"({"type":"Breakdown","attributes":["region","city"],"value_nodes":[{"Sum":"amount"},)"
    R"({"WeightedAvg":{"value":"price","weight":"quantity"}}],"filter":"True",)"
    R"("node_id_separator":null,"level_operations":[[{"start":1,"end":3},{"Sort":[{"by":)"
    R"({"Value":{"Node":"amount"}},"descending":true,"nulls_last":true}]}],[{"start":2,)"
    R"("end":3},{"Filter":{"Greater":[{"Value":{"Node":"amount"}},{"Value":{"Int":100}}]}}],)"
    R"([null,{"Limit":{"offset":null,"limit":5}}]]})";

// The same content with two-space indentation and one member or item per line.
constexpr std::string_view kExampleIndented = R"({
  "type": "Breakdown",
  "attributes": [
    "region",
    "city"
  ],
  "value_nodes": [
    {
      "Sum": "amount"
    },
    {
      "WeightedAvg": {
        "value": "price",
        "weight": "quantity"
      }
    }
  ],
  "filter": "True",
  "node_id_separator": null,
  "level_operations": [
    [
      {
        "start": 1,
        "end": 3
      },
      {
        "Sort": [
          {
            "by": {
              "Value": {
                "Node": "amount"
              }
            },
            "descending": true,
            "nulls_last": true
          }
        ]
      }
    ],
    [
      {
        "start": 2,
        "end": 3
      },
      {
        "Filter": {
          "Greater": [
            {
              "Value": {
                "Node": "amount"
              }
            },
            {
              "Value": {
                "Int": 100
              }
            }
          ]
        }
      }
    ],
    [
      null,
      {
        "Limit": {
          "offset": null,
          "limit": 5
        }
      }
    ]
  ]
})";

TEST(Breakdown, ExampleIsWrittenExactlyAndReadsBackEqual) {
  const NodeSpec spec = as_spec(example());
  EXPECT_EQ(json::to_json(spec, json::Layout::Compact), kExampleCompact);
  EXPECT_EQ(json::to_json(spec, json::Layout::Indented), kExampleIndented);

  // Inside a node document, through the registry, in both layouts.
  const std::vector<Node> nodes = {Node{NodeName("bd"), spec, std::nullopt}};
  // Each layout is written, read, compared with example(), and rewritten to the identical bytes.
  // Reading must therefore lose nothing, and writing must be deterministic.
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    const std::string written = write_node_document(nodes, layout);
    Expected<std::vector<Node>, Error> read = read_node_document(written);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    // The read spec must be a GenericSpecBox whose dynamic type is Breakdown. This is checked
    // before the static_cast below relies on it.
    const auto& box = std::get<GenericSpecBox>(read->front().spec);
    ASSERT_EQ(box->type_identity(), std::type_index(typeid(Breakdown)));
    EXPECT_TRUE(static_cast<const Breakdown&>(*box) == example());
    // Writing the read nodes again must give back the same text.
    EXPECT_EQ(write_node_document(*read, layout), written);
  }
}

// Optional fields written as null read back as absent. Reversed ranges like start 5, end 2 and
// negative offsets like -3 are kept as written, not refused.
TEST(Breakdown, AbsentValuesStayAbsent) {
  Breakdown b;
  // An empty node part: the written form below shows only the column, "k".
  b.attributes = {ref("", "k")};
  b.level_operations = {{LevelRange{0, 1}, level_op::Limit{2, std::nullopt}},
                        {LevelRange{5, 2}, level_op::Limit{-3, std::nullopt}},
                        {std::nullopt, level_op::Sort{}}};
  // The default layout is compact, as the expected string shows.
  const std::string content = json::to_json(b);
  EXPECT_EQ(content,
            R"({"attributes":["k"],"value_nodes":[],"filter":"True","node_id_separator":null,)"
            R"("level_operations":[[{"start":0,"end":1},{"Limit":{"offset":2,"limit":null}}],)"
            R"([{"start":5,"end":2},{"Limit":{"offset":-3,"limit":null}}],[null,{"Sort":[]}]]})");
  Expected<Breakdown, Error> read = read_content(content);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_FALSE(read->node_id_separator.has_value());
  // A key with an empty node part comes back with its column in both parts.
  EXPECT_EQ(read->attributes, std::vector<ValueNodeRef>{key("k")});
  EXPECT_EQ(read->level_operations, b.level_operations);
}

// One table row; success and failure are both compared as a single string.
struct ReadCase {
  std::string_view input;
  // The content written back compactly, or the exact failure.
  std::string_view expected;
};

// Turns either outcome into one string, so each table needs just one column of expectations.
std::string read_breakdown(std::string_view text) {
  Expected<Breakdown, Error> read = read_content(text);
  return read ? json::to_json(*read) : read.error().message;
}

TEST(Breakdown, ReadsItsContent) {
  // The compact rewrite of a Breakdown whose fields are all empty or default.
  constexpr std::string_view kEmpty =
      R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":null,"level_operations":[]})";
  // Puts a level_operations value into an otherwise empty document, so the level table can list
  // that part alone.
  auto with_ops = [](std::string_view ops) {
    return R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":null,"level_operations":)" +
           std::string(ops) + "}";
  };
  // Member order in the input does not matter, and missing node_id_separator and level_operations
  // default to null and []. Unknown members such as "extra" are ignored, even when their content
  // would be invalid. The array form needs four or five elements, the fifth being
  // level_operations. When both attributes and filter are missing, attributes is the field
  // reported. Filter accepts a string or map, so null is refused.
  const ReadCase cases[] = {
      {R"({"filter":"True","value_nodes":[],"attributes":[]})", kEmpty},
      {R"({"attributes":[],"value_nodes":[],"filter":"True","extra":{"Top":[1,{"Sort":5}]}})",
       kEmpty},
      {R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":""})",
       R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":"","level_operations":[]})"},
      {R"([[],[],"True",null])", kEmpty},
      {R"([[],[],"True",null,[]])", kEmpty},
      {R"({"value_nodes":[]})", "missing field `attributes`"},
      {R"({"attributes":[],"value_nodes":[]})", "missing field `filter`"},
      {R"({"attributes":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"attributes":[],"value_nodes":[],"filter":"True","level_operations":null})",
       "invalid type: null, expected a sequence"},
      {R"({"attributes":[],"value_nodes":[],"filter":null})",
       "invalid type: null, expected string or map"},
      {R"({"attributes":[],"value_nodes":[],"filter":"True","node_id_separator":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"attributes":[1],"value_nodes":[],"filter":"True"})",
       "data did not match any variant of untagged enum Raw"},
      {R"([[],[],"True"])", "invalid length 3, expected struct Breakdown with 5 elements"},
      {"[]", "invalid length 0, expected struct Breakdown with 5 elements"},
      {R"([[],[],"True",null,[],1])", "invalid length 6, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Breakdown"},
      {R"("x")", "invalid type: string \"x\", expected struct Breakdown"},
      {"true", "invalid type: boolean `true`, expected struct Breakdown"},
  };
  // Streaming the input names the failing case without stopping the loop.
  for (const ReadCase& c : cases) EXPECT_EQ(read_breakdown(c.input), c.expected) << c.input;

  // A range may be an object with either key order, or a two-element array; a reversed range and
  // the largest 64-bit start both read back unchanged. Unknown Limit members are ignored, but an
  // unknown range member is refused. limit must fit u32, so 4294967295 passes and 4294967296
  // fails, and offset must fit i64. An operation is a map with exactly one key; a bare name like
  // "Sort" is refused for each of the three kinds.
  const ReadCase level_cases[] = {
      {R"([[{"start":2,"end":4},"x"]])",
       "unknown variant `x`, expected one of `Sort`, `Filter`, `Limit`"},
      {R"([[[2,4],{"Limit":{}}],[{"end":4,"start":2},{"Limit":{}}]])",
       R"([[{"start":2,"end":4},{"Limit":{"offset":null,"limit":null}}],[{"start":2,"end":4},{"Limit":{"offset":null,"limit":null}}]])"},
      {R"([[[4,2],{"Filter":"False"}]])", R"([[{"start":4,"end":2},{"Filter":"False"}]])"},
      {R"([[{"start":18446744073709551615,"end":0},{"Sort":[]}]])",
       R"([[{"start":18446744073709551615,"end":0},{"Sort":[]}]])"},
      {R"([[{"start":2,"end":4,"step":1},{"Limit":{}}]])",
       "unknown field `step`, expected `start` or `end`"},
      {R"([[{"end":4},{"Limit":{}}]])", "missing field `start`"},
      {R"([[{"start":4},{"Limit":{}}]])", "missing field `end`"},
      {R"([[[2],{"Limit":{}}]])", "invalid length 1, expected struct Range"},
      {R"([[[2,3,4],{"Limit":{}}]])", "invalid length 3, expected fewer elements in array"},
      {R"([["2..3",{"Limit":{}}]])", "invalid type: string \"2..3\", expected struct Range"},
      {R"([[{"start":-1,"end":2},{"Limit":{}}]])", "invalid value: integer `-1`, expected usize"},
      {R"([[{"start":1.0,"end":2},{"Limit":{}}]])",
       "invalid type: floating point `1.0`, expected usize"},
      {R"([[null]])", "invalid length 1, expected a tuple of size 2"},
      {R"([[]])", "invalid length 0, expected a tuple of size 2"},
      {R"([[null,{"Limit":{}},1]])", "invalid length 3, expected fewer elements in array"},
      {R"([{"range":null}])", "invalid type: map, expected a tuple of size 2"},
      {R"([[null,"Sort"]])", "invalid type: unit variant, expected newtype variant"},
      {R"([[null,"Filter"]])", "invalid type: unit variant, expected newtype variant"},
      {R"([[null,"Limit"]])", "invalid type: unit variant, expected struct variant"},
      {R"([[null,{"Top":[1,{"Sort":5}]}]])",
       "unknown variant `Top`, expected one of `Sort`, `Filter`, `Limit`"},
      {R"([[null,{"Top":5}]])", "unknown variant `Top`, expected one of `Sort`, `Filter`, `Limit`"},
      {R"([[null,{"Sort":[],"Limit":{}}]])", "invalid value: map, expected map with a single key"},
      {R"([[null,5]])", "invalid type: integer `5`, expected string or map"},
      {R"([[null,{"Sort":{}}]])", "invalid type: map, expected a sequence"},
      {R"([[null,{"Sort":[[{"Value":{"Int":1}},true]]}]])",
       "invalid length 2, expected struct SortBy with 3 elements"},
      {R"([[null,{"Sort":[[{"Value":{"Int":1}},true,false,1]]}]])",
       "invalid length 4, expected fewer elements in array"},
      {R"([[null,{"Sort":[{"by":{"Value":{"Int":1}},"descending":true}]}]])",
       "missing field `nulls_last`"},
      {R"([[null,{"Sort":[{"by":{"Value":{"Int":1}},"descending":0,"nulls_last":true}]}]])",
       "invalid type: integer `0`, expected a boolean"},
      {R"([[null,{"Sort":[5]}]])", "invalid type: integer `5`, expected struct SortBy"},
      {R"([[null,{"Limit":[1,2]}]])", "invalid type: sequence, expected struct variant"},
      {R"([[null,{"Limit":{"offset":-3,"limit":4294967295,"x":[1.5]}}]])",
       R"([[null,{"Limit":{"offset":-3,"limit":4294967295}}]])"},
      {R"([[null,{"Limit":{"limit":4294967296}}]])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([[null,{"Limit":{"limit":-1}}]])", "invalid value: integer `-1`, expected u32"},
      {R"([[null,{"Limit":{"limit":2.5}}]])", "invalid type: floating point `2.5`, expected u32"},
      {R"([[null,{"Limit":{"offset":9223372036854775808}}]])",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const ReadCase& c : level_cases) {
    std::string expected(c.expected);
    // An expected value starting with '[' is a success output for level_operations and is wrapped
    // like the input. For example, [[null,{"Sort":[]}]] becomes a full document. Any other value
    // is an error message and is compared as it stands.
    if (expected.front() == '[') expected = with_ops(expected);
    const std::string input = with_ops(c.input);
    EXPECT_EQ(read_breakdown(input), expected) << input;
  }
}

// Collects every visited reference as "node/column".
TEST(Breakdown, WalksReferencesInOrder) {
  // The visit order is: attributes, then value nodes (the Sum's reference, then WeightedAvg's
  // value before its weight), then the filter, then operations in list order. The Limit
  // contributes nothing.
  Breakdown b;
  b.attributes = {ref("t", "k1"), ref("", "k2")};
  b.value_nodes = {Aggregation(Aggregation::Sum{ref("", "a")}),
                   Aggregation(Aggregation::WeightedAvg{ref("", "v"), ref("", "w")})};
  // A reference written as {"Node":"f"} inside a condition is logged as "f/f", with the name in
  // both parts.
  b.filter = cond(R"({"Greater":[{"Value":{"Node":"f"}},{"Value":{"Int":1}}]})");
  b.level_operations = {
      {std::nullopt, level_op::Sort{{SortBy{expr(R"({"Value":{"Node":"s1"}})"), false, false},
                                     SortBy{expr(R"({"Value":{"Node":"s2"}})"), true, false}}}},
      {std::nullopt, level_op::Limit{1, 2}},
      {LevelRange{1, 2}, level_op::Filter{cond(R"({"IsEmpty":{"Value":{"Node":"e"}}})")}},
  };
  testing::RefLog log;
  b.visit_value_node_refs(log);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"t/k1", "/k2", "/a", "/v", "/w", "f/f", "s1/s1",
                                                "s2/s2", "e/e"}));

  // The changing walk reaches the same places; a copy made before keeps
  // its references.
  const Breakdown before = b;
  // The expected results below show PointAt("n") setting each node part to "n" while keeping its
  // column.
  testing::PointAt point_at("n");
  b.visit_value_node_refs_mut(point_at);
  testing::RefLog after;
  b.visit_value_node_refs(after);
  EXPECT_EQ(after.seen, (std::vector<std::string>{"n/k1", "n/k2", "n/a", "n/v", "n/w", "n/f",
                                                  "n/s1", "n/s2", "n/e"}));
  testing::RefLog unchanged;
  before.visit_value_node_refs(unchanged);
  EXPECT_EQ(unchanged.seen, log.seen);
}

TEST(Breakdown, GenericOperations) {
  const Breakdown b = example();
  // clone_box returns a separate heap copy seen only through the generic interface.
  std::unique_ptr<GenericNodeSpec> copy = b.clone_box();
  EXPECT_EQ(copy->type_name(), "Breakdown");
  EXPECT_EQ(copy->type_identity(), std::type_index(typeid(Breakdown)));
  EXPECT_TRUE(copy->equals(b));

  // Deep: changing the copy leaves the original alone.
  auto& changed = static_cast<Breakdown&>(*copy);
  changed.node_id_separator = "/";
  // Entry 2 is the Limit with no range; its limit changes from 5 to 6.
  std::get<level_op::Limit>(changed.level_operations[2].operation).limit = 6;
  EXPECT_FALSE(copy->equals(b));
  EXPECT_TRUE(b == example());

  // Only substrings are checked, so member order and spacing in debug_text may change. Optional
  // values appear as Some or None, and ranges as start..end.
  const std::string debug = b.debug_text();
  for (std::string_view part :
       {"Breakdown", "attributes", "value_nodes", "filter", "node_id_separator", "level_operations",
        "Sort", "Filter", "Limit { offset: None, limit: Some(5) }", "Some(1..3)"}) {
    EXPECT_NE(debug.find(part), std::string::npos) << part << " in " << debug;
  }
}

// A program that links the core has "Breakdown" registered before main.
TEST(BreakdownRegistration, IsTheOnlyEntryAtLoad) {
  // Exactly one name is registered, and the lock is not poisoned.
  EXPECT_EQ(REGISTRY->names(), std::vector<std::string>{"Breakdown"});
  EXPECT_FALSE(REGISTRY->poisoned());
  json::Value content = json::Value(json::Object());
  // An empty object fails on the first missing field, with the same message read_content gives.
  Expected<std::unique_ptr<GenericNodeSpec>, Error> made =
      REGISTRY->construct("Breakdown", std::move(content));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message, "missing field `attributes`");
}

TEST(BreakdownRegistration, SeenByTheCaseTool) {
  const char* tool = std::getenv("ORVIK_CASE");
  // Skipped unless ORVIK_CASE names the tool to run.
  if (tool == nullptr) GTEST_SKIP() << "run through CTest";
  const std::string input_path =
      ::testing::TempDir() + "breakdown_case_" + std::to_string(::getpid()) + ".json";
  // A one-node array named "b" holding the example spec; the tool reads it on stdin with the
  // argument "Nodes".
  std::ofstream(input_path, std::ios::binary)
      << R"([{"name":"b","spec":)" << kExampleCompact << "}]";
  FILE* pipe = popen((std::string(tool) + " Nodes < " + input_path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for the tool to exit, so the input file is removed only after it has been read.
  const int status = pclose(pipe);
  std::remove(input_path.c_str());
  // The tool must print its input back exactly, plus one trailing newline.
  EXPECT_EQ(output, R"([{"name":"b","spec":)" + std::string(kExampleCompact) + "}]\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Accepts any object and ignores its content, returning a ProbeSpec with no references and a
// "True" filter; anything else is refused.
Expected<std::unique_ptr<GenericNodeSpec>, Error> read_probe(json::Value&& content) {
  if (!content.is_object()) return Unexpected(Error{"not an object"});
  return std::unique_ptr<GenericNodeSpec>(
      std::make_unique<testing::ProbeSpec>(std::vector<ValueNodeRef>{}, cond(R"("True")")));
}

// Always fails, so a lookup can be seen reaching this constructor.
Expected<std::unique_ptr<GenericNodeSpec>, Error> refuse(json::Value&&) {
  return Unexpected(Error{"refused"});
}

TEST(GenericNodeRegistry, LooksUpReplacesAndReportsDamage) {
  GenericNodeRegistry registry;
  // The message lists the registered names; a new registry has none, hence [].
  EXPECT_EQ(registry.construct("Probe", json::Value()).error().message,
            "Node type variant 'Probe' has not been registered. Registered types are []");
  ASSERT_TRUE(registry.insert("Probe", &refuse));
  ASSERT_TRUE(registry.insert("Other", &refuse));
  EXPECT_EQ(registry.construct("Probe", json::Value()).error().message, "refused");
  // A second insertion under a name replaces its constructor.
  ASSERT_TRUE(registry.insert("Probe", &read_probe));
  Expected<std::unique_ptr<GenericNodeSpec>, Error> made =
      registry.construct("Probe", json::Value(json::Object()));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->type_name(), "Probe");

  // The names come in the map's own order.
  const std::string message = registry.construct("probe", json::Value()).error().message;
  EXPECT_TRUE(message ==
                  "Node type variant 'probe' has not been registered. Registered types "
                  "are [Probe, Other]" ||
              message ==
                  "Node type variant 'probe' has not been registered. Registered types "
                  "are [Other, Probe]")
      << message;

  // A writer that fails while holding the lock damages it for good.
  EXPECT_THROW(registry.with_write_lock([](GenericNodeRegistry::Map& map) {
    map.clear();
    throw std::runtime_error("failed inside");
  }),
               std::runtime_error);
  // The poisoned state persists. Later reads report the lock failure instead of looking the name
  // up, and insert returns false.
  EXPECT_TRUE(registry.poisoned());
  EXPECT_EQ(registry.construct("Probe", json::Value(json::Object())).error().message,
            "Failed to acquire read lock on generic node registry: poisoned lock: another task "
            "failed inside");
  EXPECT_FALSE(registry.insert("Probe", &read_probe));
}

}  // namespace
}  // namespace orvik
