/*
 * Tests the node model: walks over the value-node references of each spec kind and their order,
 * rewrites through a mutating visitor, source column names, copy behaviour and optional metadata.
 * Most tests index into every_kind() by position, so they depend on the fixed order in which it
 * lists the kinds. Rewrites are made on copies, and the originals are compared afterwards to show
 * that nothing leaked back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_cases.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/graph/node_writer.hpp"

namespace orvik {
namespace {

using testing::col;
using testing::every_kind;
using testing::ref;
using testing::RefLog;

// Runs the read-only walk over the spec and returns the references in visit order as
// "node/column". A reference with an empty node part, such as ref("", "k1"), is logged as "/k1".
std::vector<std::string> walk(const Node& node) {
  RefLog log;
  visit_value_node_refs(node.spec, log);
  return log.seen;
}

using Refs = std::vector<std::string>;

// expected[i] lines up with the i-th node of every_kind(), and the spec type name is streamed so a
// failing entry can be identified.
TEST(NodeRefs, EveryKindInItsFixedOrder) {
  const std::vector<Node> nodes = every_kind();
  const Refs expected[] = {
      {},                                    // SqlValueNode
      {},                                    // GraphQlArrayParam
      {},                                    // HttpValueNode
      {"x/x"},                               // DerivedNode: the rule's condition
      {"/a", "/b"},                          // Join: left then right key
      {"t/a", "a/a"},                        // Fork
      {"/k", "t/amount", "/price", "/qty"},  // GroupBy: keys, value, weight
      {},                                    // Union
      {"s1/c", "/x", "/x", "x/x", "t/x"},    // Table: inputs, sort, filter, select
      {"/k", "t/a", "/a", "/b"},             // Unpivot
      {"t/k", "/z"},                         // generic: its own walk
  };
  // Asserted rather than expected, so the loop never indexes past either array if every_kind()
  // gains or loses a node.
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(walk(nodes[i]), expected[i]) << spec_type_name(nodes[i].spec);
  }
}

TEST(NodeRefs, ReferenceOrderInsideRuleSetsAndGroupByFilters) {
  // Each rule's condition before its result, the default last; the group-by
  // filter after every aggregation.
  RuleSet rules{
      {Rule{share(testing::cond(R"({"IsEmpty":{"Value":{"Node":"c1"}}})")), share(col("m1")),
            std::nullopt},
       Rule{share(testing::cond(R"({"IsEmpty":{"Value":{"Node":"c2"}}})")), share(col("m2")), 1}},
      share(col("d"))};
  // depend_on names "x", but no "x" appears in the walk below: only conditions, results and the
  // default are references.
  Node derived{NodeName("d"), DerivedNode{rules, {NodeName("x")}, std::nullopt}, std::nullopt};
  // A condition that reads node "c1" logs as "c1/c1". The second rule's priority of 1 does not
  // move it ahead of the first rule.
  EXPECT_EQ(walk(derived), (Refs{"c1/c1", "/m1", "c2/c2", "/m2", "/d"}));

  Node group_by{
      NodeName("g"),
      GroupBy{{ref("", "k1"), ref("", "k2")},
              {Aggregation(Aggregation::WeightedMedian{ref("", "v"), ref("", "w")}),
               Aggregation(Aggregation::Unique{ref("", "u")})},
              testing::cond(R"({"Equals":[{"Value":{"Node":"f"}},{"Value":{"Int":1}},false]})")},
      std::nullopt};
  // Keys come first, then each aggregation in turn (the weighted median's value before its
  // weight), then the filter "f/f".
  EXPECT_EQ(walk(group_by), (Refs{"/k1", "/k2", "/v", "/w", "/u", "f/f"}));
}

TEST(NodeRefs, RewritingTouchesReferencesOnlyAndLeavesCopiesAlone) {
  const std::vector<Node> original = every_kind();
  // Serialized before any rewrite, so the check near the end can show the original vector came
  // through unchanged.
  const std::string before = write_node_document(original, json::Layout::Compact);
  std::vector<Node> rewritten = original;
  testing::PointAt point_at("n");
  // PointAt("n") moves every reference to node "n"; the loop below checks that each walked
  // reference now starts with "n/".
  for (Node& node : rewritten) visit_value_node_refs_mut(node.spec, point_at);

  for (std::size_t i = 0; i < rewritten.size(); ++i) {
    for (const std::string& seen : walk(rewritten[i])) {
      EXPECT_EQ(seen.substr(0, 2), "n/") << spec_type_name(rewritten[i].spec);
    }
  }
  // Node names held as fields are not references.
  const auto& join = std::get<Join>(rewritten[4].spec);
  EXPECT_EQ(join.left, NodeName("t1"));
  EXPECT_EQ(join.right, NodeName("t2"));
  EXPECT_EQ(std::get<Union>(rewritten[7].spec).inputs,
            (std::vector<NodeName>{NodeName("a"), NodeName("b")}));
  EXPECT_EQ(std::get<DerivedNode>(rewritten[3].spec).depend_on,
            std::vector<NodeName>{NodeName("s1")});
  // Column names stay, and the copy the rewrite started from is unchanged.
  EXPECT_EQ(std::get<Table>(rewritten[8].spec).value_nodes[0], ref("n", "c"));
  EXPECT_EQ(write_node_document(original, json::Layout::Compact), before);
  // Guards against a rewrite that did nothing, which would also pass the checks above.
  EXPECT_NE(write_node_document(rewritten, json::Layout::Compact), before);
}

TEST(NodeRefs, UnchangedSubtreesStayShared) {
  // Rewriting one reference copies only the path down to it.
  ExpressionPtr untouched = share(col("keep"));
  Expression sum(Expression::BinaryExpression{BinaryOperator::Add, untouched,
                                              share(testing::col_of("old", "x"))});
  Table table;
  table.table_operations.push_back(table_op::Select{{{ColumnName("s"), sum}}});
  // The spec is built from a copy of table; table itself is read again at the end to show it still
  // names "old".
  NodeSpec spec(table);

  class Rename final : public ValueNodeRefVisitor {
   public:
    void visit_value_node_refs_mut(ValueNodeRef& r) override {
      if (r.node == NodeName("old")) r.node = NodeName("new");
    }
  } rename;
  visit_value_node_refs_mut(spec, rename);

  const auto& select = std::get<table_op::Select>(std::get<Table>(spec).table_operations[0]);
  const auto* binary = select.columns[0].second.get_if<Expression::BinaryExpression>();
  ASSERT_NE(binary, nullptr);
  // Pointer equality shows the left subtree, which holds no "old" reference, was not copied by the
  // rewrite.
  EXPECT_EQ(binary->left.get(), untouched.get());
  EXPECT_EQ(*binary->right, testing::col_of("new", "x"));
  // The table the spec was copied from still reads the old node.
  const auto& old_select = std::get<table_op::Select>(table.table_operations[0]);
  EXPECT_EQ(*old_select.columns[0].second.get_if<Expression::BinaryExpression>()->right,
            testing::col_of("old", "x"));
}

TEST(NodeRefs, DeepExpressionsAreWalkedWithoutExhaustingTheStack) {
  // A left-leaning chain of 200000 Add expressions, deep enough that a walk needing a stack frame
  // per level could exhaust the stack.
  constexpr int kDepth = 200000;
  ExpressionPtr chain = share(testing::col_of("old", "x"));
  for (int i = 0; i < kDepth; ++i) {
    chain = share(
        Expression(Expression::BinaryExpression{BinaryOperator::Add, chain, share(col("y"))}));
  }
  Table table;
  table.table_operations.push_back(table_op::WithColumns{{{ColumnName("z"), *chain}}});
  chain.reset();
  NodeSpec spec(std::move(table));

  testing::PointAt point_at("n");
  visit_value_node_refs_mut(spec, point_at);
  RefLog log;
  visit_value_node_refs(spec, log);
  // 200000 "y" columns plus the innermost "x" gives 200001 references. "n/x" is visited first
  // because it sits leftmost at the bottom, and the outermost "y" is visited last.
  ASSERT_EQ(log.seen.size(), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(log.seen.front(), "n/x");
  EXPECT_EQ(log.seen.back(), "n/y");
}

TEST(SourceColumns, ColumnNameFallsBackToTheNodeName) {
  const NodeName node("node");
  SqlValueNode sql{"p", DataViewName("V"), DataType::Int, std::nullopt};
  // With no stored column name, the node name passed in is returned.
  EXPECT_EQ(sql.column_name_or(node), ColumnName("node"));
  sql.set_column_name(ColumnName("stored"));
  EXPECT_EQ(sql.column_name_or(node), ColumnName("stored"));

  GraphQlArrayParam graphql{"p", "v", DataViewName("V"), DataType::Int, std::nullopt};
  EXPECT_EQ(graphql.column_name_or(node), ColumnName("node"));

  // An HTTP column always has its own name.
  HttpValueNode http{{}, DataViewName("V"), DataType::Int, ColumnName("own")};
  EXPECT_EQ(http.column_name_or(node), ColumnName("own"));

  // into_node wraps a spec with the given name and no metadata.
  Node made = into_node(http, NodeName("h"));
  EXPECT_EQ(made.name, NodeName("h"));
  EXPECT_FALSE(made.metadata.has_value());
  EXPECT_TRUE(std::holds_alternative<HttpValueNode>(made.spec));
  ASSERT_TRUE(source_column_key(made).has_value());
  EXPECT_EQ(source_column_key(made)->column, ColumnName("own"));
  // A Union has no source column, so source_column_key is empty.
  EXPECT_FALSE(source_column_key(Node{NodeName("u"), Union{}, std::nullopt}).has_value());
}

TEST(NodeCopies, AreIndependentAndShareNameTexts) {
  const std::vector<Node> original = every_kind();
  std::vector<Node> copy = original;
  EXPECT_EQ(copy, original);
  // Node names copy by sharing their text buffer rather than duplicating it.
  EXPECT_TRUE(copy[8].name.shared_text().shares_buffer_with(original[8].name.shared_text()));

  auto& table = std::get<Table>(copy[8].spec);
  std::get<table_op::Select>(table.table_operations[3]).columns[0].second = col("changed");
  std::get<HttpValueNode>(copy[2].spec).params.clear();
  // every_kind() gives the DerivedNode metadata, so dereferencing the optional is valid here.
  copy[3].metadata->source = "other";
  // The generic spec is copied through clone_box: a new box, equal content.
  auto& probe = std::get<GenericSpecBox>(copy[10].spec);
  EXPECT_NE(&probe.get(), &std::get<GenericSpecBox>(original[10].spec).get());
  EXPECT_EQ(copy[10], original[10]);
  testing::PointAt point_at("n");
  // Rewriting through the copy's box must not reach the original's box, whose address differs as
  // checked above.
  probe->visit_value_node_refs_mut(point_at);

  const std::vector<Node> fresh = every_kind();
  // Comparing against a freshly built every_kind() proves none of the edits to copy reached
  // original.
  EXPECT_EQ(original, fresh);
  for (std::size_t i : {2, 3, 8, 10}) EXPECT_NE(copy[i], original[i]) << i;
}

TEST(NodeCopies, ShareTheTableOperationsUntilOneChanges) {
  Table original;
  original.table_operations.push_back(table_op::Filter{Condition(Condition::True{})});
  original.table_operations.push_back(table_op::Limit{std::nullopt, 5});
  Table copy = original;
  // A plain copy shares the operation buffer.
  EXPECT_EQ(copy.table_operations.data(), original.table_operations.data());
  EXPECT_EQ(copy, original);

  // Each way of changing the copy gives it a list of its own first.
  Table appended = original;
  // push_back, non-const indexing and mutable iteration each detach the copy before writing.
  appended.table_operations.push_back(table_op::Limit{1, std::nullopt});
  Table indexed = original;
  std::get<table_op::Limit>(indexed.table_operations[1]).limit = 6;
  Table walked = original;
  for (TableOperation& operation : walked.table_operations) operation = table_op::Sort{};
  for (const Table* changed : {&appended, &indexed, &walked}) {
    EXPECT_NE(changed->table_operations.data(), original.table_operations.data());
    EXPECT_NE(*changed, original);
  }
  // Read only through a const reference, so these reads cannot detach original from copy.
  const TableOperations& kept = original.table_operations;
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(std::get<table_op::Limit>(kept[1]).limit, 5u);
  EXPECT_TRUE(std::holds_alternative<table_op::Filter>(kept[0]));
  EXPECT_EQ(copy.table_operations.data(), kept.data());
  // Equal lists held apart still compare equal, operation by operation.
  Table rebuilt;
  // Pushing one by one builds a separate buffer, so the equality below compares contents rather
  // than identity.
  for (const TableOperation& operation : original.table_operations) {
    rebuilt.table_operations.push_back(operation);
  }
  EXPECT_EQ(rebuilt, original);
}

TEST(NodeMetadata, PresentButEmptyDiffersFromAbsent) {
  Node without{NodeName("u"), Union{}, std::nullopt};
  Node with_empty{NodeName("u"), Union{}, NodeMetadata{}};
  // Metadata is optional. An empty but present value is unequal to an absent one, and it is
  // written as "metadata":{}, whereas an absent one is omitted from the JSON.
  EXPECT_NE(without, with_empty);
  EXPECT_EQ(json::to_json(without).find("metadata"), std::string::npos);
  EXPECT_NE(json::to_json(with_empty).find(R"("metadata":{})"), std::string::npos);
}

}  // namespace
}  // namespace orvik
