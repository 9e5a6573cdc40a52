#include "orvik/api/calculation_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_answer.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/graph/sql_value_node.hpp"
#include "orvik/json/text_reader.hpp"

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

TEST(JsonAnswer, ResultMemberIsUnwrappedElseTheWholeDocument) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"result": null})", "null"},
      {R"({"status":"ok","result" : [1, 2.5] ,"n":1})", "[1, 2.5]"},
      {R"({"result":1,"result":{"x":[true]}})", R"({"x":[true]})"},
      {R"( [1, {"result": 2}] )", R"( [1, {"result": 2}] )"},
      {R"({"b":1,"a":{"result":3}})", R"({"b":1,"a":{"result":3}})"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    auto text = unwrap_json_answer(c.body);
    ASSERT_TRUE(text) << c.body << ": " << text.error().message;
    EXPECT_EQ(*text, c.text) << c.body;
  }
}

TEST(JsonAnswer, BodiesThatAreNotOneJsonValueFail) {
  for (std::string body : {"", "{\"result\":1", "{\"result\":1} x", "[1,]", "nul"}) {
    auto text = unwrap_json_answer(body);
    ASSERT_FALSE(text) << body;
    EXPECT_NE(text.error().message.find(" at line "), std::string::npos) << text.error().message;
  }
}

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
  };
  for (const auto& body : bodies) {
    auto parsed = json::parse(body);
    auto unwrapped = unwrap_json_answer(body);
    ASSERT_EQ(parsed.has_value(), unwrapped.has_value()) << body;
    if (!parsed) {
      EXPECT_EQ(unwrapped.error().message, parsed.error().message) << body;
    }
  }
}

TEST(JsonAnswer, NestingIsBoundedLikeTheReader) {
  const std::size_t limit = json::kMaxNesting;
  std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  auto text = unwrap_json_answer("{\"result\":" + deepest.substr(1, deepest.size() - 2) + "}");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->size(), deepest.size() - 2);
  auto too_deep = unwrap_json_answer(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message.rfind("recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace orvik::api
