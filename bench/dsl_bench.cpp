// Cost of building a table with a long chain of mixed operations and writing
// its node document. Operations read the current columns from the builder's
// kept list instead of replaying the operation list, so the total time must
// grow linearly with the number of operations: the 2,000-operation case
// should stay within 2.5x the 1,000-operation case (compare the two times).
//
// Then build_json's guarded indented writing ("within", into a TextBuffer)
// against the plain one, which grows a std::string as it goes, and against
// counting the size first and writing into a string of that size, timed in
// turn on the same nodes; the counters are the ratios. Which of the three
// meets memory the allocator kept, and which fresh pages, moves the ratios
// more than the writing does; the targets are for build_json as a whole,
// node building and Python copy included, measured by python_dsl_bench.py
// --compare: first calls within 10 % of counting first, repeated calls
// within 10 % of the growing string.
//
// Then a chain of joins on node lists alone, each step taking the chain so
// far in as a join takes its incoming side: the time per step at 1,000
// steps must stay within 1.3x the time per step at 100 (the counters).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/node_list.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"

namespace {

using orvik::BranchId;
using orvik::ColumnName;
using orvik::Condition;
using orvik::DataType;
using orvik::DataViewName;
using orvik::Expression;
using orvik::JoinMode;
using orvik::NodeName;
using orvik::PredicateValue;
using orvik::SqlValueNode;
using orvik::Table;
using orvik::ValueNodeRef;
using orvik::dsl::Builder;
using orvik::dsl::ColMapping;
using orvik::dsl::TableBuilder;
namespace expr = orvik::dsl::expr;

constexpr int kColumns = 200;

// Appending keeps clear of GCC 12's false -Wrestrict on `"x" + string`.
std::string numbered(std::string_view prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

Expression plus_one(std::string_view column) {
  return Expression(Expression::BinaryExpression{
      orvik::BinaryOperator::Add, orvik::share(expr::col(column)),
      orvik::share(Expression(PredicateValue(PredicateValue::Int{1})))});
}

TableBuilder source_table() {
  Builder builder;
  for (int c = 0; c < kColumns; ++c) {
    NodeName name(numbered("c", c));
    builder.source_nodes.emplace_back(
        ValueNodeRef(name, ColumnName(name.view())),
        orvik::into_node(
            SqlValueNode{"SELECT x", DataViewName("sales"), DataType::Float, std::nullopt}, name));
    builder.col_mappings.push_back(ColMapping{ColumnName(name.view()), ColumnName(name.view())});
  }
  return std::move(builder).to_table();
}

TableBuilder lookup_table(int n) {
  Table table;
  table.value_nodes = {ValueNodeRef(NodeName("lookup"), ColumnName("c0")),
                       ValueNodeRef(NodeName("lookup"), ColumnName("w"))};
  return TableBuilder({}, std::move(table), BranchId(numbered("lookup_", n)));
}

// One step of the mix; the column count stays near kColumns throughout.
void apply_step(TableBuilder& builder, int i) {
  const std::string added = numbered("x", i / 5);
  if (i % 100 == 99) {
    std::vector<orvik::JoinKey> on;
    on.emplace_back(expr::col("c0"), expr::col("c0"));
    // Every table of the plan has a name of its own: a refusal is a fault.
    if (!builder.join_in_place(lookup_table(i), JoinMode::Left, std::move(on), std::nullopt)) {
      std::abort();
    }
    builder.drop_many_in_place({ColumnName("c0_right"), ColumnName("w")});
    return;
  }
  switch (i % 5) {
    case 0:
      builder.with_columns_in_place({{ColumnName(added), plus_one("c1")}});
      break;
    case 1:
      builder.rename_in_place({{ColumnName(added), ColumnName(added + "_renamed")}});
      break;
    case 2:
      builder.drop_in_place(ColumnName(added + "_renamed"));
      break;
    case 3:
      builder.filter_in_place(Condition(
          Condition::Greater{orvik::share(expr::col("c2")),
                             orvik::share(Expression(PredicateValue(PredicateValue::Int{i})))}));
      break;
    default:
      builder.select_in_place(builder.column_names());
  }
}

void BM_BuildAndWriteMixedOperations(benchmark::State& state) {
  const auto operations = static_cast<int>(state.range(0));
  const TableBuilder start = source_table();
  std::size_t written = 0;
  for (auto _ : state) {
    TableBuilder builder = start;
    for (int i = 0; i < operations; ++i) apply_step(builder, i);
    std::vector<orvik::Node> nodes = std::move(builder).build().value();
    std::string document = orvik::write_node_document(nodes);
    written = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["document_bytes"] = static_cast<double>(written);
  state.SetItemsProcessed(state.iterations() * operations);
}
BENCHMARK(BM_BuildAndWriteMixedOperations)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The nodes of 1,000 mixed operations (steps 0; about 20 MB indented) or of
// a column computed by a chain `e = e + 1` of `steps` steps (200: 0.9 MB,
// 300: 1.9 MB, 450: 4.2 MB, 1,000: 20 MB, 2,000: 80 MB).
std::vector<orvik::Node> guard_plan(int steps) {
  TableBuilder builder = source_table();
  if (steps == 0) {
    for (int i = 0; i < 1000; ++i) apply_step(builder, i);
  } else {
    Expression chain = expr::col("c1");
    for (int i = 0; i < steps; ++i) {
      chain = Expression(Expression::BinaryExpression{
          orvik::BinaryOperator::Add, orvik::share(std::move(chain)),
          orvik::share(Expression(PredicateValue(PredicateValue::Int{1})))});
    }
    builder.with_columns_in_place({{ColumnName("z"), std::move(chain)}});
  }
  return std::move(builder).build().value();
}

void BM_IndentedDocumentGuard(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<orvik::Node> nodes = guard_plan(static_cast<int>(state.range(0)));
  const auto plain = [&] { return orvik::write_node_document(nodes); };
  const auto within = [&] {
    return std::move(orvik::write_indented_document_within(nodes)).value();
  };
  const auto counted_first = [&] {
    std::string text;
    text.reserve(orvik::node_document_size(nodes));
    orvik::json::JsonWriter writer(text, orvik::json::Layout::Indented);
    orvik::serialize_nodes(nodes, writer);
    return text;
  };
  // Each writing in turn, the order rotating, so that none always meets the
  // memory another has just freed.
  Clock::duration spent[3] = {};
  std::size_t written = 0;
  int round = 0;
  // Times one writing; its text is freed after the clock stops.
  const auto timed = [&](int which, const auto& write) {
    const auto start = Clock::now();
    auto text = write();
    spent[which] += Clock::now() - start;
    written = text.size();
    benchmark::DoNotOptimize(text.data());
  };
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int which = (round + k) % 3;
      if (which == 0) {
        timed(which, plain);
      } else if (which == 1) {
        timed(which, within);
      } else {
        timed(which, counted_first);
      }
    }
    ++round;
  }
  const auto ratio = [&](int which) {
    return static_cast<double>(spent[which].count()) / static_cast<double>(spent[0].count());
  };
  state.counters["document_bytes"] = static_cast<double>(written);
  state.counters["within/plain"] = ratio(1);
  state.counters["counted_first/plain"] = ratio(2);
  state.counters["within/counted_first"] = ratio(1) / ratio(2);
}
BENCHMARK(BM_IndentedDocumentGuard)
    ->Arg(200)
    ->Arg(300)
    ->Arg(450)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

orvik::Node chain_join(const std::string& name, const std::string& left, const std::string& right) {
  orvik::Join join;
  join.left = NodeName(left);
  join.right = NodeName(right);
  return orvik::Node{NodeName(name), std::move(join), std::nullopt};
}

orvik::Node chain_source(int step) {
  return orvik::into_node(SqlValueNode{numbered("SUM(amount_", step) + ")", DataViewName("sales"),
                                       DataType::Float, ColumnName(numbered("amount_", step))},
                          NodeName(numbered("s", step)));
}

// `steps` steps of the chain: each step's list is four nodes of its own
// (tables, one reading another, and a source), then the list before it but
// its first node, the two nodes after those changed in place (renamed,
// made to read another node), then the join; the list before lives until
// the step ends, sharing its nodes. Each step asks who reads the join
// before it, where a join halfway down the chain lies, and what the
// meetings ask of a source read halfway down.
std::size_t node_list_chain(int steps) {
  using orvik::Node;
  using orvik::dsl::NodeList;
  NodeList before({chain_join("start", "x", "y")});
  std::size_t found = 0;
  std::vector<std::size_t> readers;
  for (int step = 0; step < steps; ++step) {
    const std::string at = std::to_string(step);
    const std::string last_join = numbered("j", step - 1);
    Table reading;
    reading.value_nodes = {ValueNodeRef(NodeName(numbered("a", step)), ColumnName("x"))};
    NodeList list({Node{NodeName(numbered("a", step)), Table{}, std::nullopt},
                   Node{NodeName(numbered("b", step)), Table{}, std::nullopt},
                   Node{NodeName(numbered("c", step)), std::move(reading), std::nullopt},
                   chain_source(step)});
    list.append(NodeList(before), {0});
    const std::size_t positions[] = {4, 5};
    const std::size_t edited = std::min<std::size_t>(2, list.size() - 4);
    std::vector<Node*> nodes = list.edit_at(std::span(positions, edited));
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      *nodes[k] =
          chain_join(numbered("e" + at + "_", static_cast<int>(k)), numbered("a", step), last_join);
    }
    list.push_back(chain_join(numbered("j", step), numbered("a", step), last_join));
    readers.clear();
    list.readers_of(NodeName(last_join), readers);
    found += readers.size() + list.position_named(NodeName(numbered("j", step / 2)));
    const orvik::Node probe = chain_source(step / 2);
    list.sources_meeting(probe, readers);
    found += readers.size() + (list.source_alike(probe) != nullptr) +
             list.query_reads_otherwise(probe) + (list.query_reading_alike(probe) != nullptr);
    before = std::move(list);
  }
  return found;
}

void BM_NodeListChainPerStep(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kSteps[] = {100, 300, 1000};
  Clock::duration spent[3] = {};
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(node_list_chain(kSteps[k]));
      spent[k] += Clock::now() - start;
    }
  }
  const auto per_step = [&](int k) {
    return static_cast<double>(spent[k].count()) / kSteps[k] / state.iterations();
  };
  state.counters["us_per_step_100"] = per_step(0) / 1000.0;
  state.counters["us_per_step_1000"] = per_step(2) / 1000.0;
  state.counters["per_step_300/100"] = per_step(1) / per_step(0);
  state.counters["per_step_1000/100"] = per_step(2) / per_step(0);
}
BENCHMARK(BM_NodeListChainPerStep)->Unit(benchmark::kMillisecond);

}  // namespace
