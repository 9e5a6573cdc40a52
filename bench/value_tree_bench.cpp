// Cost per node of the operations every value tree goes through: copying,
// reading and rewriting its column references, writing it as JSON and as
// debug text. Trees of 10^3 to 10^6 nodes in two shapes: a left-deep chain
// of additions (what a loop of Python operators builds; half a million
// levels at the top size) and a balanced tree. The "per_node" counter must
// stay flat across sizes: every operation is linear, and a copy is constant.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "orvik/json/writer.hpp"
#include "orvik/value/debug_text.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/visitors.hpp"

namespace {

using orvik::BinaryOperator;
using orvik::ColumnName;
using orvik::Expression;
using orvik::ExpressionPtr;
using orvik::NodeName;
using orvik::PredicateValue;
using orvik::share;
using orvik::ValueNodeRef;

Expression leaf(std::size_t i) {
  return Expression(PredicateValue(
      PredicateValue::Node{ValueNodeRef(NodeName("n"), ColumnName(i % 2 == 0 ? "even" : "odd"))}));
}

Expression add(Expression left, Expression right) {
  return Expression(Expression::BinaryExpression{BinaryOperator::Add, share(std::move(left)),
                                                 share(std::move(right))});
}

// `nodes` nodes (rounded down to odd): ((l + l) + l) + ...
Expression deep_tree(std::size_t nodes) {
  Expression e = leaf(0);
  for (std::size_t i = 1; i + 1 < nodes; i += 2) e = add(std::move(e), leaf(i));
  return e;
}

Expression balanced_tree(std::size_t nodes, std::size_t first = 0) {
  if (nodes <= 1) return leaf(first);
  const std::size_t left = (nodes - 1) / 2;
  return add(balanced_tree(left, first), balanced_tree(nodes - 1 - left, first + left));
}

Expression tree_for(const benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  return state.range(1) == 0 ? deep_tree(nodes) : balanced_tree(nodes);
}

void report_per_node(benchmark::State& state) {
  const double nodes = static_cast<double>(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_node"] = benchmark::Counter(
      nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void shapes_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nodes", "balanced"});
  for (int balanced : {0, 1}) {
    for (std::int64_t nodes : {1'000, 10'000, 100'000, 1'000'000}) b->Args({nodes, balanced});
  }
  // Past a few hundred thousand levels the walks continue on helper threads'
  // stacks, which the calling thread's CPU time would not count.
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// A copy shares every level below the top.
void BM_Copy(benchmark::State& state) {
  const Expression tree = tree_for(state);
  for (auto _ : state) {
    Expression copy = tree;
    benchmark::DoNotOptimize(&copy);
  }
  report_per_node(state);
}
BENCHMARK(BM_Copy)->Apply(shapes_and_sizes);

void BM_WalkReading(benchmark::State& state) {
  const Expression tree = tree_for(state);
  std::size_t seen = 0;
  auto count = orvik::visitor_fn([&](const ValueNodeRef&) { ++seen; });
  for (auto _ : state) orvik::visit_value_node_refs(tree, count);
  benchmark::DoNotOptimize(seen);
  report_per_node(state);
}
BENCHMARK(BM_WalkReading)->Apply(shapes_and_sizes);

// The tree alone holds its nodes: every reference is changed in place.
void BM_RewriteInPlace(benchmark::State& state) {
  Expression tree = tree_for(state);
  orvik::NodeRefSwapper to_a{NodeName("a")};
  orvik::NodeRefSwapper to_b{NodeName("b")};
  bool flip = false;
  for (auto _ : state) {
    orvik::visit_value_node_refs_mut(tree, flip ? to_a : to_b);
    flip = !flip;
  }
  report_per_node(state);
}
BENCHMARK(BM_RewriteInPlace)->Apply(shapes_and_sizes);

// A copy rewritten: every node on a path to a reference is rebuilt, and the
// copy is released again.
void BM_CopyAndRewrite(benchmark::State& state) {
  const Expression tree = tree_for(state);
  orvik::NodeRefSwapper swapper{NodeName("t")};
  for (auto _ : state) {
    Expression copy = tree;
    orvik::visit_value_node_refs_mut(copy, swapper);
    benchmark::DoNotOptimize(&copy);
  }
  report_per_node(state);
}
BENCHMARK(BM_CopyAndRewrite)->Apply(shapes_and_sizes);

void BM_WriteCompact(benchmark::State& state) {
  const Expression tree = tree_for(state);
  for (auto _ : state) {
    std::string text = orvik::json::to_json(tree);
    benchmark::DoNotOptimize(text.data());
  }
  report_per_node(state);
}
BENCHMARK(BM_WriteCompact)->Apply(shapes_and_sizes);

void BM_DebugText(benchmark::State& state) {
  const Expression tree = tree_for(state);
  for (auto _ : state) {
    std::string text = orvik::debug_text(tree);
    benchmark::DoNotOptimize(text.data());
  }
  report_per_node(state);
}
BENCHMARK(BM_DebugText)->Apply(shapes_and_sizes);

}  // namespace
