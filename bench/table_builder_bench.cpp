// Cost per operation of the table builder core: appending an operation and
// reading the current columns, finishing a builder with many source nodes
// to merge, also HTTP sources of one column read with other params, and
// forking and closing a fork step after step. Each should stay flat per
// item as the counts grow.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/fork_builder.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node.hpp"

namespace {

using orvik::BranchId;
using orvik::ColumnName;
using orvik::DataType;
using orvik::DataViewName;
using orvik::Expression;
using orvik::HttpValueNode;
using orvik::NodeName;
using orvik::PredicateValue;
using orvik::SqlValueNode;
using orvik::Table;
using orvik::ValueNodeRef;
using orvik::dsl::TableBuilder;
namespace table_op = orvik::table_op;

// Appending keeps clear of GCC 12's false -Wrestrict on `"x" + string`.
std::string numbered(std::string_view prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

Expression own_column(std::string_view name) {
  return Expression(
      PredicateValue(PredicateValue::Node{ValueNodeRef(NodeName(), ColumnName(name))}));
}

// A chain of N operations on a 50-column table, each reading the current
// columns first, as renames and drops do.
void BM_AppendOperationsReadingColumns(benchmark::State& state) {
  const auto operations = static_cast<int>(state.range(0));
  Table table;
  for (int c = 0; c < 50; ++c)
    table.value_nodes.emplace_back(NodeName("in"), ColumnName(numbered("c", c)));
  for (auto _ : state) {
    TableBuilder builder({}, table, BranchId("t"));
    for (int i = 0; i < operations; ++i) {
      std::vector<ValueNodeRef> current = builder.outputs();
      benchmark::DoNotOptimize(current.data());
      const ColumnName& moved = current[static_cast<std::size_t>(i) % current.size()].column;
      builder.append_operation(table_op::WithColumns{{{moved, own_column(moved.view())}}});
    }
    benchmark::DoNotOptimize(builder.table().table_operations.data());
  }
  state.SetItemsProcessed(state.iterations() * operations);
}
BENCHMARK(BM_AppendOperationsReadingColumns)->RangeMultiplier(8)->Range(64, 32768);

// Builds, per iteration, a builder of `sources` (`source(i)`, named "s" + i)
// whose current table reads each of them.
template <class Source>
void build_sources(benchmark::State& state, Source&& source) {
  const auto count = static_cast<int>(state.range(0));
  std::vector<orvik::Node> nodes;
  Table table;
  for (int i = 0; i < count; ++i) {
    NodeName name(numbered("s", i));
    nodes.push_back(source(i, name));
    table.value_nodes.emplace_back(name, orvik::source_column_key(nodes.back())->column);
  }
  for (auto _ : state) {
    TableBuilder builder(nodes, table, BranchId("t"));
    std::vector<orvik::Node> built = std::move(builder).build().value();
    benchmark::DoNotOptimize(built.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// N source nodes of which every second repeats the column of the one
// before it.
void BM_BuildMergingSourceNodes(benchmark::State& state) {
  build_sources(state, [](int i, const NodeName& name) {
    return orvik::into_node(
        SqlValueNode{"p", DataViewName("V"), DataType::Int, ColumnName(numbered("c", i / 2))},
        name);
  });
}
BENCHMARK(BM_BuildMergingSourceNodes)->RangeMultiplier(8)->Range(64, 32768);

// N HTTP sources of one column of one view, each pair read with params of
// its own (a year), as a join or union per year reads them: none is compared
// with the other readings of the column.
void BM_BuildHttpReadingsOfOneColumn(benchmark::State& state) {
  build_sources(state, [](int i, const NodeName& name) {
    return orvik::into_node(HttpValueNode{{{"year", orvik::json::Value::int64(i / 2)}},
                                          DataViewName("V"),
                                          DataType::Float,
                                          ColumnName("amount")},
                            name);
  });
}
BENCHMARK(BM_BuildHttpReadingsOfOneColumn)->RangeMultiplier(8)->Range(64, 32768);

// N steps of a fork whose two branches are joined, closed, narrowed and
// named, as a program does it (the name looked up first, as the binding's
// refusal of a borne name does): each step adds the same nodes, so it
// should cost the same however many steps came before.
void BM_ForkClosedStepAfterStep(benchmark::State& state) {
  const auto steps = static_cast<int>(state.range(0));
  std::vector<orvik::Node> sources;
  Table table;
  for (const char* column : {"a", "b"}) {
    std::string projection = "SUM(";
    projection += column;
    projection += ')';
    sources.push_back(orvik::into_node(
        SqlValueNode{std::move(projection), DataViewName("V"), DataType::Int, ColumnName(column)},
        NodeName(column)));
    table.value_nodes.emplace_back(NodeName(column), ColumnName(column));
  }
  for (auto _ : state) {
    TableBuilder builder(sources, table, BranchId("t"));
    for (int i = 0; i < steps; ++i) {
      orvik::dsl::ForkBuilder fork = std::move(builder).fork();
      orvik::dsl::ForkBranchBuilder kept = std::move(fork).add_branch();
      kept.builder.filter_in_place(orvik::Condition(orvik::Condition::True{}));
      fork = std::move(kept).finish();
      orvik::dsl::ForkBranchBuilder keys = std::move(fork).add_branch();
      keys.builder.select_as_in_place({{orvik::dsl::expr::col("a"), ColumnName("k")}});
      fork = std::move(keys).finish();
      benchmark::DoNotOptimize(fork.join_branches(
          0, 1, orvik::JoinMode::Left, {{orvik::dsl::expr::col("a"), orvik::dsl::expr::col("k")}},
          std::nullopt));
      builder = std::move(fork).union_into().value();
      builder.select_in_place({ColumnName("a"), ColumnName("b")});
      const BranchId name(numbered("step", i));
      benchmark::DoNotOptimize(builder.node_named(NodeName(name.view())));
      builder.set_name(name);
    }
    benchmark::DoNotOptimize(builder.nodes().size());
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
// Up to a size whose nodes still fit the caches as the smaller ones do.
BENCHMARK(BM_ForkClosedStepAfterStep)->RangeMultiplier(4)->Range(64, 1024);

}  // namespace
