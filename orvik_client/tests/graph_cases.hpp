/*
 * Shared test helpers that turn JSON text into value-language trees, build column references, and
 * unwrap results so that a failure is reported without stopping the test. They also mask the
 * random suffixes of generated names so that golden documents compare the same from run to run.
 * Two reference visitors let tests log or redirect every ValueNodeRef a spec holds. ProbeSpec is a
 * small generic node kind that exercises the GenericNodeSpec interface, and every_kind returns
 * sample nodes that vary escapes and optional fields.
 */
#pragma once

// Helpers for the node graph tests: value-language trees from their JSON
// text, column references, a small generic node kind, and the text
// transformations the golden documents are compared under.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/graph/generic_node.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/visitors.hpp"
#include "strip_layout.hpp"

namespace orvik {

// The value of a result the test expects to succeed; a failure is reported
// with its message, and an empty value stands in so that the test goes on.
// (In namespace orvik, so that argument lookup finds it from any test.)
template <class E>
const std::string& error_message(const E& error) {
  // The plain overload reads a message member. The variant overload visits whichever alternative
  // is held, so every alternative needs one.
  return error.message;
}
template <class... E>
const std::string& error_message(const std::variant<E...>& error) {
  return std::visit([](const auto& reason) -> const std::string& { return reason.message; }, error);
}

template <class T, class E>
T ok(Expected<T, E>&& result) {
  // On failure the message is reported as a non-fatal failure and a default T is returned, so T
  // must be default-constructible and the test carries on with an empty value.
  if (result) return std::move(result).value();
  ADD_FAILURE() << error_message(result.error());
  return T{};
}
template <class E>
void ok(Expected<void, E>&& result) {
  // Only reports a failure; there is no value to return.
  EXPECT_TRUE(result.has_value()) << error_message(result.error());
}

}  // namespace orvik

namespace orvik::testing {

template <class T>
T from_json(std::string_view text) {
  // Two stages, each reported with the source text on failure: parsing the JSON, then reading the
  // parsed value as T.
  Expected<json::Value, Error> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  Expected<T, Error> read = json::deserialize<T>(std::move(value).value());
  EXPECT_TRUE(read.has_value()) << text << ": " << read.error().message;
  return std::move(read).value();
}

inline Expression expr(std::string_view text) {
  return from_json<Expression>(text);
}
inline Condition cond(std::string_view text) {
  return from_json<Condition>(text);
}

inline ValueNodeRef ref(std::string_view node, std::string_view column) {
  return ValueNodeRef(NodeName(node), ColumnName(column));
}
// A column of the current table (empty node part), as the DSL makes it.
inline Expression col(std::string_view column) {
  return Expression(PredicateValue(PredicateValue::Node{ref("", column)}));
}
// A column of a named node.
inline Expression col_of(std::string_view node, std::string_view column) {
  return Expression(PredicateValue(PredicateValue::Node{ref(node, column)}));
}

// Generated names differ from run to run; goldens compare them masked.
inline std::string mask_generated(const std::string& text) {
  // Matches an @ followed by exactly seven letters or digits, the shape gen_rand_id produces.
  // Every such run becomes @#######, so different generated names mask to the same text.
  static const std::regex generated("@[A-Za-z0-9]{7}");
  return std::regex_replace(text, generated, "@#######");
}

// Whether `name` is `prefix` followed by a generated suffix.
inline bool generated_from(std::string_view name, std::string_view prefix) {
  static const std::regex generated("@[A-Za-z0-9]{7}");
  // regex_match on the rest demands one suffix and nothing else, so text after the suffix, or a
  // second suffix, makes the check fail.
  return name.starts_with(prefix) &&
         std::regex_match(std::string(name.substr(prefix.size())), generated);
}

// Collects every visited reference as "node/column".
class RefLog final : public ValueNodeRefVisitorImmutable {
 public:
  void visit_value_node_refs(const ValueNodeRef& r) override {
    // References are logged in the order the spec visits them.
    seen.push_back(std::string(r.node.view()) + "/" + std::string(r.column.view()));
  }
  std::vector<std::string> seen;
};

// Points every reference at one node, keeping the column.
class PointAt final : public ValueNodeRefVisitor {
 public:
  explicit PointAt(std::string_view node) : node_(node) {}
  // Only the node part changes; the column is kept.
  void visit_value_node_refs_mut(ValueNodeRef& r) override { r.node = node_; }

 private:
  NodeName node_;
};

// A generic node kind for the tests: a list of keys and a filter.
class ProbeSpec final : public GenericNodeSpec {
 public:
  ProbeSpec(std::vector<ValueNodeRef> keys, Condition filter)
      : keys_(std::move(keys)), filter_(std::move(filter)) {}

  // Expanding a probe yields no nodes.
  Expected<std::vector<Node>, Error> expand_group(const NodeName&) const override {
    return std::vector<Node>{};
  }
  std::string debug_text() const override { return "Probe"; }
  // Only the keys are visited, in order; the filter is written and compared, but its references
  // are not walked.
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override {
    for (const ValueNodeRef& key : keys_) visitor.visit_value_node_refs(key);
  }
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override {
    for (ValueNodeRef& key : keys_) visitor.visit_value_node_refs_mut(key);
  }
  std::unique_ptr<GenericNodeSpec> clone_box() const override {
    return std::make_unique<ProbeSpec>(*this);
  }
  // Written as a keys list and then a filter field; the list's size is given before its items.
  void serialize_content(json::Serializer& out) const override {
    out.field("keys");
    out.begin_list(keys_.size());
    for (const ValueNodeRef& key : keys_) serialize(key, out);
    out.end_list();
    out.field("filter");
    serialize(filter_, out);
  }
  std::string_view type_name() const override { return "Probe"; }
  // The cast does not check the type, so other must be a ProbeSpec.
  bool equals(const GenericNodeSpec& other) const override {
    const auto& probe = static_cast<const ProbeSpec&>(other);
    return keys_ == probe.keys_ && filter_ == probe.filter_;
  }

  const std::vector<ValueNodeRef>& keys() const { return keys_; }

 private:
  std::vector<ValueNodeRef> keys_;
  Condition filter_;
};

inline NodeSpec probe(std::vector<ValueNodeRef> keys, Condition filter) {
  // Boxes the probe so that it can stand as a NodeSpec like the built-in kinds.
  return NodeSpec(GenericSpecBox(std::make_unique<ProbeSpec>(std::move(keys), std::move(filter))));
}

// One node of every kind, with the metadata variants and texts that need
// escapes.
inline std::vector<Node> every_kind() {
  std::vector<Node> nodes;

  // SQL text with a quote, a tab, a backslash, two control bytes and a non-ASCII UTF-8 sequence.
  nodes.push_back(into_node(SqlValueNode{"SELECT \"a\"\t\\ \x01\x1f \xc3\xa9", DataViewName("V"),
                                         DataType::Int, std::nullopt},
                            NodeName("s1")));

  nodes.push_back(
      Node{NodeName("g"),
           GraphQlArrayParam{"p", "v", DataViewName("V"), DataType::String, ColumnName("gc")},
           NodeMetadata{}});

  HttpParams params;
  // Keys are added out of order: two of them differ only in case, one is non-ASCII, and one value
  // is default-constructed. Any ordering or escaping of keys therefore shows in the output.
  params.emplace("b", json::Value::int64(1));
  params.emplace("a", json::Value(json::Array{json::Value(true), json::Value("x")}));
  params.emplace("B", json::Value());
  params.emplace("\xc3\xa9", json::Value::int64(-2));
  nodes.push_back(
      Node{NodeName("h"),
           HttpValueNode{std::move(params), DataViewName("V"), DataType::Float, ColumnName("hc")},
           NodeMetadata{std::nullopt, "user"}});

  // One rule whose condition tests x for emptiness and whose expression is 1, plus a separate
  // expression 0 for the set.
  RuleSet rules{{Rule{share(cond(R"({"IsEmpty":{"Value":{"Node":"x"}}})")),
                      share(expr(R"({"Value":{"Int":1}})")), std::nullopt}},
                share(expr(R"({"Value":{"Int":0}})"))};
  nodes.push_back(Node{NodeName("d"),
                       DerivedNode{std::move(rules), {NodeName("s1")}, ColumnName("dc")},
                       NodeMetadata{true, "system"}});

  // A semi join with one key pair and the suffix _right, where only the right branch name is set.
  nodes.push_back(Node{NodeName("j"),
                       Join{NodeName("t1"),
                            NodeName("t2"),
                            JoinMode::Semi,
                            {{col("a"), col("b")}},
                            "_right",
                            std::nullopt,
                            BranchId("rb")},
                       NodeMetadata{false, std::nullopt}});

  nodes.push_back(Node{NodeName("f"), Fork{{ref("t", "a"), ref("a", "a")}}, std::nullopt});

  // Group keys in the current table, a Sum over another node's column, a WeightedAvg over two
  // current columns, and a condition.
  nodes.push_back(
      Node{NodeName("gb"),
           GroupBy{{ref("", "k")},
                   {Aggregation(Aggregation::Sum{ref("t", "amount")}),
                    Aggregation(Aggregation::WeightedAvg{ref("", "price"), ref("", "qty")})},
                   cond(R"("True")")},
           std::nullopt});

  nodes.push_back(
      Node{NodeName("u"), Union{{NodeName("a"), NodeName("b")}, std::nullopt}, std::nullopt});

  Table table;
  table.value_nodes = {ref("s1", "c"), ref("", "x")};
  // Limit and WithRowNumber each appear with their optional field unset and set. Limit also
  // carries a negative value and the largest 32-bit unsigned value, and WithColumns is empty.
  table.table_operations = {
      table_op::Sort{{SortBy{col("x"), true, false}}},
      table_op::Filter{cond(R"({"Greater":[{"Value":{"Node":"x"}},{"Value":{"Int":1}}]})")},
      table_op::Limit{-1, std::nullopt},
      table_op::Select{{{ColumnName("a"), col_of("t", "x")}}},
      table_op::WithColumns{{}},
      table_op::WithRowNumber{ColumnName("rn"), std::nullopt},
      table_op::Limit{std::nullopt, 4294967295u},
      table_op::WithRowNumber{ColumnName("rn1"), 1},
  };
  nodes.push_back(Node{NodeName("t"), std::move(table), std::nullopt});

  // An Unpivot that maps one column by name and a set of columns by data type, with the two middle
  // optional fields unset.
  nodes.push_back(Node{
      NodeName("up"),
      Unpivot{
          {ref("", "k")},
          {ColumnMapping{mapping_source::ByName{ref("t", "a")}, ColumnName("t1")},
           ColumnMapping{mapping_source::ByDataType{DataType::Date, {ref("", "a"), ref("", "b")}},
                         ColumnName("t2")}},
          ColumnName("name"),
          std::nullopt,
          std::nullopt,
          ColumnName("idx")},
      std::nullopt});

  // The generic kind, through ProbeSpec, with one key in another node and one in the current
  // table.
  nodes.push_back(Node{NodeName("gen"), probe({ref("t", "k"), ref("", "z")}, cond(R"("False")")),
                       std::nullopt});
  return nodes;
}

}  // namespace orvik::testing
