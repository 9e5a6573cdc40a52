// A million levels, the depth a loop of Python operators reaches without
// effort: built, copied, written, walked both ways, shown as debug text and
// released, on the main thread and on a thread whose whole stack is 2 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "orvik/json/writer.hpp"
#include "orvik/test_support/deep_input.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/debug_text.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {
namespace {

using test_support::repeated;

constexpr std::size_t kDepth = 1'000'000;

ExpressionPtr column(std::string_view name) {
  return share(Expression(PredicateValue(PredicateValue::Node{ValueNodeRef(name)})));
}

// Not(Not(...Not(IsEmpty(x))...)).
Condition not_chain() {
  Condition c(Condition::IsEmpty{column("x")});
  for (std::size_t i = 0; i < kDepth; ++i) c = Condition(Condition::Not{share(std::move(c))});
  return c;
}

// ((a + b) + b) + ...: every level has a right operand of its own.
Expression left_deep_sum() {
  Expression e(*column("a"));
  for (std::size_t i = 0; i < kDepth; ++i) {
    e = Expression(
        Expression::BinaryExpression{BinaryOperator::Add, share(std::move(e)), column("b")});
  }
  return e;
}

struct Shape {
  std::size_t refs;
  std::string json_head;
  std::size_t json_size;
  // Of the rewritten tree; the debug text is rendered where this is set (it
  // recurses like the writer, and one shape is enough to show it).
  std::string debug_tail;
};

// Copied, written and walked; with `everything` also rewritten through a
// copy and in place, shown as debug text and released. Each step is one
// pass over all levels, and each pass costs seconds in the sanitized build,
// so the lighter variant runs where the heavier one adds little.
template <class T>
void exercise(T tree, const Shape& shape, bool everything) {
  T copy = tree;  // one level of pointers: the levels below are shared

  {
    const std::string text = json::to_json(copy);
    EXPECT_EQ(text.size(), shape.json_size);
    EXPECT_TRUE(text.starts_with(shape.json_head)) << text.substr(0, 200);
  }

  DependencyCollector collector;
  visit_value_node_refs(copy, collector);
  EXPECT_EQ(collector.refs.size(), shape.refs);
  collector.refs.clear();
  if (!everything) return;

  // Rewriting the copy rebuilds every shared level on its way down.
  NodeRefSwapper swapper{NodeName("t")};
  visit_value_node_refs_mut(copy, swapper);

  // The original still holds its old references, and alone again it is
  // rewritten in place.
  std::size_t untouched = 0;
  auto check_and_swap = visitor_fn([&](ValueNodeRef& ref) {
    untouched += ref.node.view() != "t";
    ref.node = NodeName("t");
  });
  visit_value_node_refs_mut(tree, check_and_swap);
  EXPECT_EQ(untouched, shape.refs);
  tree = copy;  // releases the original's levels

  if (shape.debug_tail.empty()) return;
  const std::string debug = debug_text(copy);
  EXPECT_TRUE(debug.ends_with(shape.debug_tail))
      << debug.substr(debug.size() - std::min<std::size_t>(debug.size(), 200));
}  // the trees are released here

Shape not_chain_shape() {
  const std::string bottom = R"({"IsEmpty":{"Value":{"Node":"x"}}})";
  return Shape{
      1, repeated(R"({"Not":)", 1000),
      kDepth * std::string_view(R"({"Not":})").size() + bottom.size(),
      R"(IsEmpty(Value(Node(NodeRef(NodeName { name: "t" }, ColumnName { name: "x" })))))" +
          repeated(")", kDepth)};
}

Shape left_deep_sum_shape() {
  const std::string_view open = R"({"BinaryExpression":{"operator":"Add","left":)";
  const std::string_view close = R"(,"right":{"Value":{"Node":"b"}}}})";
  return Shape{
      kDepth + 1, repeated(open, 1000),
      kDepth * (open.size() + close.size()) + std::string_view(R"({"Value":{"Node":"a"}})").size(),
      ""};
}

// Runs `body` on a new thread with a 2 MiB stack, like a small worker
// thread of an embedding program.
void on_small_stack(const std::function<void()>& body) {
  test_support::run_on_small_stack(body, std::size_t{2} << 20);
}

// One test per shape, so that fewer of these memory-hungry runs overlap when
// the tests run in parallel. The tree is built once: the main thread works
// on copies sharing all of it, then the small stack gets the tree itself,
// which it alone holds again, rewrites in place and releases.
TEST(DeepValues, NotChain) {
  Condition tree = not_chain();
  {
    SCOPED_TRACE("main thread");
    exercise(tree, not_chain_shape(), false);
  }
  on_small_stack([&] {
    SCOPED_TRACE("2 MiB stack");
    exercise(std::move(tree), not_chain_shape(), true);
  });
}

TEST(DeepValues, LeftDeepBinaryChain) {
  Expression tree = left_deep_sum();
  {
    SCOPED_TRACE("main thread");
    exercise(tree, left_deep_sum_shape(), false);
  }
  on_small_stack([&] {
    SCOPED_TRACE("2 MiB stack");
    exercise(std::move(tree), left_deep_sum_shape(), true);
  });
}

}  // namespace
}  // namespace orvik
