/*
 * Checks the walks over ValueNodeRef holders. visit_value_node_refs reads each reference and
 * visit_value_node_refs_mut may rewrite each one, both in declaration order through expressions,
 * conditions, rule sets, function and aggregation values and shared pointers to them.
 * DependencyCollector records every reference met, NodeRefSwapper sets the node part of each, and
 * visitor_fn makes a visitor of the matching kind from a lambda. The changing walk is
 * copy-on-write: shared nodes on a path to a change are copied, nodes held once change in place,
 * and unchanged subtrees stay shared.
 */
#include "orvik/value/visitors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"

namespace orvik {
namespace {

// Replaces each "#" of `shape` by a reference to the next column c1, c2, ...,
// so the columns are numbered in document order; "@" is the same with the
// node part n.
std::string number_columns(std::string_view shape, int* count = nullptr) {
  // Both markers draw from one counter, so "[#,@,#]" gives c1, then ["n","c2"], then c3; a "#"
  // becomes the single-string form.
  std::string out;
  int n = 0;
  for (char ch : shape) {
    if (ch == '#') {
      out += R"({"Value":{"Node":"c)" + std::to_string(++n) + R"("}})";
    } else if (ch == '@') {
      out += R"({"Value":{"Node":["n","c)" + std::to_string(++n) + R"("]}})";
    } else {
      out += ch;
    }
  }
  if (count != nullptr) *count = n;
  return out;
}

// Parses, then reads T; each failure is recorded as a test failure with its message and, for the
// read, the text.
template <class T>
T read(std::string_view text) {
  Expected<json::Value, Error> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  Expected<T, Error> out = json::deserialize<T>(std::move(*value));
  EXPECT_TRUE(out.has_value()) << out.error().message << "\n" << text;
  return std::move(*out);
}

std::vector<std::string> columns_of(const std::vector<ValueNodeRef>& refs) {
  std::vector<std::string> out;
  for (const ValueNodeRef& ref : refs) out.push_back(ref.column.str());
  return out;
}

// Runs the read-only walk with a DependencyCollector and keeps only the column parts, in the order
// met.
template <class T>
std::vector<std::string> collect(const T& value) {
  DependencyCollector collector;
  visit_value_node_refs(value, collector);
  return columns_of(collector.refs);
}

// c1 to cn, the order number_columns assigned, which a walk in document order must reproduce.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("c" + std::to_string(i));
  return out;
}

// Every kind that holds a reference, each with its references in walk
// order; kinds that hold none sit in between.
constexpr std::string_view kEveryKind = R"({"StringConcat":{"expressions":[
  {"Coalesce":[#,#]},
  {"Null":#},
  {"BinaryExpression":{"operator":"Add","left":#,"right":#}},
  {"MathFn":{"Pow":{"input":#,"power":#}}},
  {"MathFn":{"Log":{"input":#,"base":10.0}}},
  {"MathFn":{"Rank":{"input":#,"rank_options":{"method":"Dense","descending":false},"seed":3}}},
  {"MathFn":{"Abs":#}},
  {"AggExpression":{"Min":{"input":#,"propagate_nans":false}}},
  {"AggExpression":{"Count":[#,true]}},
  {"AggExpression":{"StandardDeviation":[#,1]}},
  {"AggExpression":"Len"},
  {"AggExpression":{"NUnique":#}},
  {"Value":{"Int":1}},
  @,
  {"Round":{"input":#,"decimals":2,"round_mode":"HalfToEven"}},
  {"RowNumber":{"offset":0}},
  {"Sort":{"input":#,"sort_options":{"descending":false,"nulls_last":false,"maintain_order":false}}},
  {"Over":{"input":#,"partition_by":[#,#],"order_by":[[#],{"descending":false,"nulls_last":false,"maintain_order":false}],"options":"Explode"}},
  {"Over":{"input":#,"partition_by":null,"order_by":null,"options":"GroupsToRows"}},
  {"RuleSet":{"rules":[{"condition":{"Less":[#,#]},"on_match":#,"priority":1},
                       {"condition":{"IsEmpty":#},"on_match":#,"priority":null}],"default":#}},
  {"Condition":{"Between":[#,#,#]}},
  {"StringFn":{"Zfill":{"input":#,"len":#}}},
  {"StringFn":{"ReplaceN":{"input":#,"pattern":#,"value":#,"literal":true,"n":null}}},
  {"StringFn":{"StripChars":{"input":#,"chars":#}}},
  {"StringFn":{"StripCharsEnd":{"input":#,"chars":#}}},
  {"StringFn":{"StripPrefix":{"input":#,"prefix":#}}},
  {"StringFn":{"StripSuffix":{"input":#,"suffix":#}}},
  {"StringFn":{"Lowercase":#}},
  {"Condition":{"And":[{"Equals":[#,#,false]},"True",{"Not":{"EndsWith":[#,"x",false]}},
                       {"Or":[{"GreaterOrEqual":[#,#]},"False"]},{"Contains":[#,"y",true]}]}}
],"separator":"","ignore_nulls":false}})";

// The shape holds 51 markers; checking the count first flags an edited shape before the order
// comparison does. Each marker, including the @ reference and those inside Over, RuleSet and
// nested Condition lists, must be met once as c1 to c51.
TEST(ValueNodeRefWalk, MeetsEveryReferenceOnceInDeclarationOrder) {
  int count = 0;
  const std::string text = number_columns(kEveryKind, &count);
  ASSERT_EQ(count, 51);
  const Expression tree = read<Expression>(text);
  EXPECT_EQ(collect(tree), numbered(count));

  // The changing walk meets the same references in the same order.
  Expression changing = tree;
  std::vector<std::string> met;
  // A lambda taking a non-const reference makes a changing visitor; this one only records, so the
  // copy must stay equal to the tree.
  auto record = visitor_fn([&](ValueNodeRef& ref) { met.push_back(ref.column.str()); });
  visit_value_node_refs_mut(changing, record);
  EXPECT_EQ(met, numbered(count));
  EXPECT_TRUE(changing == tree);
}

TEST(ValueNodeRefWalk, HoldersOtherThanExpressionsWalkTheirParts) {
  EXPECT_EQ(collect(read<Condition>(number_columns(
                R"({"Or":[{"Not":{"Less":[#,#]}},{"StartsWith":[#,"a",false]},"False"]})"))),
            numbered(3));
  EXPECT_EQ(
      collect(read<RuleSet>(number_columns(
          R"({"rules":[{"condition":{"IsEmpty":#},"on_match":#,"priority":null},)"
          R"({"condition":{"Equals":[#,#,false]},"on_match":#,"priority":2}],"default":#})"))),
      numbered(6));
  EXPECT_EQ(collect(read<MathFn>(number_columns(R"({"Pow":{"input":#,"power":#}})"))), numbered(2));
  EXPECT_EQ(collect(read<StringFn>(number_columns(
                R"({"ReplaceN":{"input":#,"pattern":#,"value":#,"literal":false,"n":1}})"))),
            numbered(3));
  EXPECT_EQ(collect(read<AggExpression>(number_columns(R"({"Variance":[#,1]})"))), numbered(1));
  // Aggregation columns written as bare strings are still met as references, value before weight.
  EXPECT_EQ(collect(read<Aggregation>(R"({"WeightedAvg":{"value":"c1","weight":"c2"}})")),
            numbered(2));
  EXPECT_EQ(collect(read<Aggregation>(R"({"Unique":"c1"})")), numbered(1));
  ExpressionPtr pointer = share(read<Expression>(number_columns(R"({"Null":#})")));
  EXPECT_EQ(collect(pointer), numbered(1));
}

// A string literal equal to a column name is not a reference, and an empty And holds none.
TEST(ValueNodeRefWalk, LeavesWithoutReferencesAreNotShown) {
  for (std::string_view text :
       {R"({"RowNumber":{"offset":3}})", R"({"Value":{"String":"c1"}})",
        R"({"Value":{"Null":"Int"}})", R"({"AggExpression":"Len"})", R"({"Condition":"True"})",
        R"({"Condition":"False"})", R"({"Condition":{"And":[]}})"}) {
    EXPECT_TRUE(collect(read<Expression>(text)).empty()) << text;
  }
}

// The walk does not deduplicate: column a under nodes l and r is met twice, left first, and x in
// x_y_x is met at both places.
TEST(ValueNodeRefWalk, RepeatsAreMetEachTimeInOrder) {
  const Expression same_twice = read<Expression>(
      R"({"BinaryExpression":{"operator":"Add","left":{"Value":{"Node":["l","a"]}},)"
      R"("right":{"Value":{"Node":["r","a"]}}}})");
  DependencyCollector collector;
  visit_value_node_refs(same_twice, collector);
  ASSERT_EQ(collector.refs.size(), 2u);
  EXPECT_EQ(collector.refs[0].node.view(), "l");
  EXPECT_EQ(collector.refs[1].node.view(), "r");

  const Condition x_y_x =
      read<Condition>(R"({"And":[{"Equals":[{"Value":{"Node":"x"}},{"Value":{"Node":"y"}},false]},)"
                      R"({"Not":{"IsEmpty":{"Value":{"Node":"x"}}}}]})");
  EXPECT_EQ(collect(x_y_x), (std::vector<std::string>{"x", "y", "x"}));
}

TEST(NodeRefSwapper, RepointsTheNodePartOnly) {
  Expression e = read<Expression>(
      R"({"Coalesce":[{"Value":{"Node":["orders","price"]}},{"Value":{"Node":"qty"}},)"
      R"({"Value":{"String":"orders"}}]})");
  // A reference with an empty node part: what the column constructor makes.
  std::get<Expression::Coalesce>(e.variant())
      .expressions.push_back(share(Expression(
          PredicateValue(PredicateValue::Node{ValueNodeRef(NodeName(), ColumnName("n"))}))));
  // The node part of every reference becomes t and the column stays: ["orders","price"] becomes
  // ["t","price"], the single-text qty and the empty node part both get t, and the String value
  // "orders" is untouched.
  NodeRefSwapper swapper{NodeName("t")};
  visit_value_node_refs_mut(e, swapper);
  EXPECT_EQ(json::to_json(e),
            R"({"Coalesce":[{"Value":{"Node":["t","price"]}},{"Value":{"Node":["t","qty"]}},)"
            R"({"Value":{"String":"orders"}},{"Value":{"Node":["t","n"]}}]})");
}

// A tree whose left side holds the reference x and whose right side holds
// none, below a shared middle level.
struct SharedFixture {
  // Each test builds its own fixture, so pointer comparisons against these members show which
  // nodes a walk copied and which stayed shared.
  ExpressionPtr no_refs = share(read<Expression>(R"({"Null":{"Value":{"Int":7}}})"));
  ExpressionPtr x = share(read<Expression>(R"({"Value":{"Node":"x"}})"));
  ExpressionPtr y = share(read<Expression>(R"({"Value":{"Node":"y"}})"));
  // middle is held both here and under original, so a change below it must copy it rather than
  // write through.
  ExpressionPtr middle = share(Expression(Expression::BinaryExpression{
      BinaryOperator::Add, share(Expression(Expression::Null{x})), no_refs}));
  Expression original{Expression::Coalesce{{middle, y}}};
};

// Reaches the BinaryExpression at the first Coalesce child; std::get throws if the tree has
// another shape.
const Expression::BinaryExpression& middle_of(const Expression& e) {
  return std::get<Expression::BinaryExpression>(
      std::get<Expression::Coalesce>(e.variant()).expressions[0]->variant());
}

TEST(ValueNodeRefWalkCopyOnWrite, ACopyRewrittenLeavesTheOriginalAndSharesTheRest) {
  SharedFixture f;
  const std::string before = json::to_json(f.original);
  Expression copy = f.original;
  // Only x changes; read from the text "x", the reference holds x as node and column, so it
  // becomes ["x","z"].
  auto rename_x = visitor_fn([](ValueNodeRef& ref) {
    if (ref.column.view() == "x") ref.column = ColumnName("z");
  });
  visit_value_node_refs_mut(copy, rename_x);

  EXPECT_EQ(json::to_json(f.original), before);
  EXPECT_EQ(json::to_json(copy),
            R"({"Coalesce":[{"BinaryExpression":{"operator":"Add","left":{"Null":)"
            R"({"Value":{"Node":["x","z"]}}},"right":{"Null":{"Value":{"Int":7}}}}},)"
            R"({"Value":{"Node":"y"}}]})");
  // The path to the change is new; the subtrees beside it are still shared.
  const auto& copy_list = std::get<Expression::Coalesce>(copy.variant()).expressions;
  // The Coalesce child on the path to x is a new node, while y beside it and no_refs below it keep
  // their pointers; the original's Null still holds f.x.
  EXPECT_NE(copy_list[0], f.middle);
  EXPECT_EQ(copy_list[1], f.y);
  EXPECT_EQ(middle_of(copy).right, f.no_refs);
  EXPECT_NE(middle_of(copy).left, middle_of(f.original).left);
  EXPECT_EQ(std::get<Expression::Null>(middle_of(f.original).left->variant()).input, f.x);
}

TEST(ValueNodeRefWalkCopyOnWrite, NothingIsCopiedWhenNothingChanges) {
  SharedFixture f;
  Expression copy = f.original;
  // Assigning an equal column counts as no change: both children, and a shared pointer walked
  // directly, keep their identity.
  auto keep = visitor_fn([](ValueNodeRef& ref) { ref.column = ColumnName(ref.column.view()); });
  visit_value_node_refs_mut(copy, keep);
  EXPECT_EQ(std::get<Expression::Coalesce>(copy.variant()).expressions[0], f.middle);
  EXPECT_EQ(std::get<Expression::Coalesce>(copy.variant()).expressions[1], f.y);

  ExpressionPtr shared = f.middle;
  visit_value_node_refs_mut(shared, keep);
  EXPECT_EQ(shared, f.middle);
}

TEST(ValueNodeRefWalkCopyOnWrite, NodesHeldOnlyByTheWalkedValueChangeInPlace) {
  Expression alone = read<Expression>(
      R"({"Sort":{"input":{"Null":{"Value":{"Node":"x"}}},)"
      R"("sort_options":{"descending":false,"nulls_last":false,"maintain_order":false}}})");
  // Taken before the walk to show that a node held by nothing else keeps its address while its
  // reference changes.
  const Expression* inner = std::get<Expression::Sort>(alone.variant()).input.get();
  NodeRefSwapper swapper{NodeName("t")};
  visit_value_node_refs_mut(alone, swapper);
  EXPECT_EQ(std::get<Expression::Sort>(alone.variant()).input.get(), inner);
  EXPECT_EQ(collect(alone), (std::vector<std::string>{"x"}));
  EXPECT_NE(json::to_json(alone).find(R"(["t","x"])"), std::string::npos);

  // A pointer to a shared node is replaced; the other holder keeps the old one.
  ExpressionPtr held = share(read<Expression>(R"({"Null":{"Value":{"Node":"x"}}})"));
  ExpressionPtr other = held;
  // held and other share one node, so the walk gives held a new one and other still shows the
  // unchanged text.
  visit_value_node_refs_mut(held, swapper);
  EXPECT_NE(held, other);
  EXPECT_EQ(json::to_json(*other), R"({"Null":{"Value":{"Node":"x"}}})");
  EXPECT_EQ(json::to_json(*held), R"({"Null":{"Value":{"Node":["t","x"]}}})");
}

TEST(ValueNodeRefWalkCopyOnWrite, EveryChangeBelowASharedListNodeIsKept) {
  // Several changed children of one shared node: the copy holds them all.
  Condition original = read<Condition>(
      R"({"And":[{"IsEmpty":{"Value":{"Node":"a"}}},"True",{"IsEmpty":{"Value":{"Node":"b"}}},)"
      R"({"Not":{"IsEmpty":{"Value":{"Node":"c"}}}}]})");
  // shared and copy hold the same And; the changes to the first, third and fourth children must
  // all land in one copy while shared stays equal to original.
  ConditionPtr shared = share(original);
  ConditionPtr copy = shared;
  NodeRefSwapper swapper{NodeName("t")};
  visit_value_node_refs_mut(copy, swapper);
  EXPECT_EQ(
      json::to_json(*copy),
      R"({"And":[{"IsEmpty":{"Value":{"Node":["t","a"]}}},"True",)"
      R"({"IsEmpty":{"Value":{"Node":["t","b"]}}},{"Not":{"IsEmpty":{"Value":{"Node":["t","c"]}}}}]})");
  EXPECT_TRUE(*shared == original);
  // The child without references is still the shared one.
  EXPECT_EQ(std::get<Condition::And>(copy->variant()).conditions[1],
            std::get<Condition::And>(shared->variant()).conditions[1]);
}

TEST(ValueNodeRefVisitors, CallablesAreVisitorsOfEitherKind) {
  const Expression e = read<Expression>(R"({"Null":{"Value":{"Node":["n","c"]}}})");
  std::string seen;
  // A lambda taking a const reference yields a read-only visitor, as the static_assert checks.
  auto reader = visitor_fn([&](const ValueNodeRef& ref) { seen = ref.node.str(); });
  static_assert(std::is_base_of_v<ValueNodeRefVisitorImmutable, decltype(reader)>);
  visit_value_node_refs(e, reader);
  EXPECT_EQ(seen, "n");

  Expression changed = e;
  // A whole reference built from the single text "whole" is written back in the single-string
  // form.
  auto writer = visitor_fn([](ValueNodeRef& ref) { ref = ValueNodeRef("whole"); });
  static_assert(std::is_base_of_v<ValueNodeRefVisitor, decltype(writer)>);
  visit_value_node_refs_mut(changed, writer);
  EXPECT_EQ(json::to_json(changed), R"({"Null":{"Value":{"Node":"whole"}}})");
}

// A minimal spec with a column list, paired with outputs below so that Outputs accepts it.
struct FakeSpec {
  std::vector<ColumnName> columns;
};
std::vector<ValueNodeRef> outputs(const FakeSpec& spec, const NodeName& node) {
  std::vector<ValueNodeRef> out;
  for (const ColumnName& column : spec.columns) out.emplace_back(node, column);
  return out;
}

TEST(ValueNodeRefVisitors, HolderAndOutputsConceptsMatchTheirTypes) {
  // ValueNodeRef is not itself a holder, and Expression has no outputs, so both negative checks
  // must hold.
  static_assert(VisitValueNodeRefs<Expression> && VisitValueNodeRefs<Condition> &&
                VisitValueNodeRefs<RuleSet> && VisitValueNodeRefs<Aggregation> &&
                VisitValueNodeRefs<ExpressionPtr>);
  static_assert(VisitValueNodeRefsImmutable<Expression> && VisitValueNodeRefsImmutable<Condition> &&
                VisitValueNodeRefsImmutable<RuleSet>);
  static_assert(!VisitValueNodeRefs<ValueNodeRef>);
  static_assert(Outputs<FakeSpec> && !Outputs<Expression>);
  EXPECT_EQ(outputs(FakeSpec{{ColumnName("a")}}, NodeName("t"))[0],
            ValueNodeRef(NodeName("t"), ColumnName("a")));
}

}  // namespace
}  // namespace orvik
