#include "orvik/api/calculation_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik/api/json_answer.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/graph/sql_value_node.hpp"
#include "orvik/json/text_reader.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

std::vector<Node> two_nodes() {
  std::vector<Node> nodes;
  nodes.push_back(
      into_node(SqlValueNode{"amount * 2", DataViewName("sales"), DataType::Float, std::nullopt},
                NodeName("a")));
  nodes.push_back(
      into_node(SqlValueNode{"region", DataViewName("sales"), DataType::String, ColumnName("r")},
                NodeName("b")));
  return nodes;
}

TEST(RequestBody, MembersInOrderCompactParamsSortedOutputOnlyWhenGiven) {
  CalculationRequest request;
  request.graph_nodes = two_nodes();
  request.target_node_name = "b";
  request.params.emplace("zeta", json::Value::pos_int(1));
  request.params.emplace("Alpha", json::Value("x\"y"));
  request.params.emplace("\xc3\xa9t\xc3\xa9", json::Value(nullptr));
  std::string nodes =
      write_node_document(std::get<std::vector<Node>>(request.graph_nodes), json::Layout::Compact);
  EXPECT_EQ(write_request_body(request),
            "{\"graph_nodes\":" + nodes +
                ",\"target_node_name\":\"b\",\"params\":{\"Alpha\":\"x\\\"y\",\"zeta\":1,"
                "\"\xc3\xa9t\xc3\xa9\":null}}");

  request.output = "s3://bucket/out";
  request.params.clear();
  EXPECT_EQ(write_request_body(request),
            "{\"graph_nodes\":" + nodes +
                ",\"target_node_name\":\"b\",\"params\":{},\"output\":\"s3://bucket/out\"}");
}

TEST(RequestBody, WrittenNodeDocumentIsSentAsItIs) {
  CalculationRequest request;
  request.graph_nodes = NodesJson{R"([{"name":"n","spec":{"type":"Breakdown"}}])", 1};
  request.target_node_name = "elsewhere";
  EXPECT_EQ(write_request_body(request),
            R"({"graph_nodes":[{"name":"n","spec":{"type":"Breakdown"}}],)"
            R"("target_node_name":"elsewhere","params":{}})");
  EXPECT_EQ(node_count(request.graph_nodes), 1u);
}

TEST(RequestBody, ParamNamesAreQuotedAndEscapedWithoutValues) {
  Params params;
  params.emplace("b", json::Value("secret value"));
  params.emplace("a\"q\\\n\x01", json::Value::pos_int(2));
  EXPECT_EQ(param_names_text(params), R"(["a\"q\\\n\u{1}", "b"])");
}

// The answer read with the reader's own builder; `reads` counts the values
// built: none past "result".
Expected<json::Value, Error> read_answer(std::string_view body, std::size_t* reads = nullptr) {
  testing::ValueBuilder builder;
  auto value = read_json_answer(body, builder);
  if (reads != nullptr) *reads = builder.reads;
  return value;
}

TEST(JsonAnswer, ResultMemberIsUnwrappedElseTheWholeDocument) {
  const struct {
    std::string body;
    std::string text;
    std::size_t reads;
  } cases[] = {
      {R"({"result": null})", "null", 1},
      {R"({"status":"ok","result" : [1, 2.5] ,"n":{"m":[1]}})", "[1, 2.5]", 2},
      {R"({"result":1,"result":{"x":[true]}})", R"({"x":[true]})", 2},
      {R"({"a":1,"result":2,"a":3})", "2", 2},
      {R"( [1, {"result": 2}] )", R"( [1, {"result": 2}] )", 1},
      {R"({"b":1,"a":{"result":3}})", R"({"b":1,"a":{"result":3}})", 2},
      {R"({"b":1,"b":2,"\u0062\n":"\u0063"})", R"({"b":2,"b\n":"c"})", 3},
      {R"({})", R"({})", 0},
      {"18446744073709551615", "18446744073709551615", 1},
  };
  for (const auto& c : cases) {
    std::size_t reads = 0;
    auto value = read_answer(c.body, &reads);
    ASSERT_TRUE(value) << c.body << ": " << value.error().message;
    EXPECT_EQ(*value, *json::parse(c.text)) << c.body;
    EXPECT_EQ(reads, c.reads) << c.body;
  }
}

TEST(JsonAnswer, BodiesThatAreNotOneJsonValueFail) {
  for (std::string body : {"", "{\"result\":1", "{\"result\":1} x", "[1,]", "nul"}) {
    auto value = read_answer(body);
    ASSERT_FALSE(value) << body;
    EXPECT_EQ(value.error().message.rfind("Failed to parse JSON response: ", 0), 0u);
    EXPECT_NE(value.error().message.find(" at line "), std::string::npos) << value.error().message;
  }
}

// Past "result" too: what follows it is checked though never built.
TEST(JsonAnswer, AcceptsAndRefusesExactlyWhatTheReaderDoes) {
  const std::string bodies[] = {
      "{\"a\":1,}",
      "{\"a\" 1}",
      "[1 2]",
      "[\"\\ud800\"]",
      "[\"\xff\"]",
      "[1e400]",
      "[-]",
      "{\"a\":1}}",
      "[[[]]",
      "{\"a\":{\"b\":[}}",
      "[\"\\u00e9\", 1.5e-7, -0, 18446744073709551616]",
      "{1:2}",
      "[tru]",
      "\"\x01\"",
      "  {\"result\" : {} }  ",
      "{\"result\":1,\"a\":[1,]}",
      "{\"result\":1,\"a\":{\"b\" 2}}",
      "{\"result\":[],\"a\":\"\xc3(\"}",
      "{\"result\":{},\"a\":1e400}",
      "{\"result\":{},\"a\":\"\\x\"}",
      "{\"result\":{},\"a\":nul}",
      "{\"result\":{},\"a\":[1]",
      "{\"result\":{},\"a\":[1]}\n\n x",
      "{\"result\":{},\"a\":[\"\\u00e9\\ud83d\\ude00\",{\"b\\n\":[true,false,null,-1.5]}]}",
  };
  for (const auto& body : bodies) {
    auto parsed = json::parse(body);
    auto value = read_answer(body);
    ASSERT_EQ(parsed.has_value(), value.has_value()) << body;
    if (!parsed) {
      EXPECT_EQ(value.error().message, "Failed to parse JSON response: " + parsed.error().message)
          << body;
    }
  }
}

TEST(JsonAnswer, NestingIsBoundedLikeTheReader) {
  const std::size_t limit = json::kMaxNesting;
  std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  const std::string inner = deepest.substr(1, deepest.size() - 2);
  auto value = read_answer("{\"result\":" + inner + ",\"a\":" + inner + "}");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, *json::parse(inner));
  auto too_deep = read_answer(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(
      too_deep.error().message.rfind("Failed to parse JSON response: recursion limit exceeded", 0),
      0u);
  auto too_deep_after = read_answer("{\"result\":1,\"a\":" + deepest + "}");
  ASSERT_FALSE(too_deep_after);
  EXPECT_NE(too_deep_after.error().message.find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace orvik::api
