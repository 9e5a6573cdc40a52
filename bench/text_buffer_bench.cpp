// Writing one large indented document as build_json does: into a
// TextBuffer given room for all of it, copied into a fresh block (as the
// Python str is) and freed. The document is a filter of n comparisons joined
// by `&`, as python_dsl_bench.py's filter(reduce(operator.and_)) plans, at
// 1,000, 1,500 and 2,000 comparisons (35, 78 and 139 MiB). Each writing
// goes in turn into a fresh block (the block kept before freed first, as a
// process's first call finds none) and into the block the writing before
// kept (as repeated calls do), the order alternating. The counters: each
// way's mean, best and worst, and the ratio of the means (kept/fresh).
// python_dsl_bench.py --compare times the module against other trees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node_writer.hpp"
#include "orvik/json/retained_block.hpp"
#include "orvik/json/text_buffer.hpp"
#include "orvik/json/writer.hpp"

namespace {

using orvik::Condition;
using orvik::Expression;
using orvik::PredicateValue;
namespace expr = orvik::dsl::expr;

std::string numbered(std::string_view prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

// A table of the columns x, y and c0..c1999, filtered by
// ((c0 > 0) & (c1 > 1)) & ... & (c{n-1} > n-1), nested as Python's
// functools.reduce(operator.and_, ...) nests it.
std::vector<orvik::Node> deep_filter_plan(int comparisons) {
  orvik::dsl::Builder builder;
  std::vector<std::string> columns = {"x", "y"};
  for (int c = 0; c < 2000; ++c) columns.push_back(numbered("c", c));
  for (const std::string& column : columns) {
    orvik::NodeName name(column);
    builder.source_nodes.emplace_back(
        orvik::ValueNodeRef(name, orvik::ColumnName(column)),
        orvik::into_node(orvik::SqlValueNode{column, orvik::DataViewName("dv"),
                                             orvik::DataType::Int, std::nullopt},
                         name));
    builder.col_mappings.push_back(
        orvik::dsl::ColMapping{orvik::ColumnName(column), orvik::ColumnName(column)});
  }
  const auto comparison = [](int i) {
    return Condition(
        Condition::Greater{orvik::share(expr::col(numbered("c", i))),
                           orvik::share(Expression(PredicateValue(PredicateValue::Int{i})))});
  };
  Condition all = comparison(0);
  for (int i = 1; i < comparisons; ++i) {
    all = Condition(Condition::And{{orvik::share(std::move(all)), orvik::share(comparison(i))}});
  }
  orvik::dsl::TableBuilder table = std::move(builder).to_table();
  table.filter_in_place(std::move(all));
  return std::move(table).build().value();
}

void BM_LargeDocumentInFreshAndKeptBlocks(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<orvik::Node> nodes = deep_filter_plan(static_cast<int>(state.range(0)));
  const std::uint64_t size = orvik::node_document_size(nodes);
  Clock::duration spent[2] = {};
  Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
  Clock::duration worst[2] = {};
  int round = 0;
  for (auto _ : state) {
    // In turn, the order alternating, so that neither always meets the
    // memory the other has just given back.
    for (int k = 0; k < 2; ++k) {
      const bool kept = (round + k) % 2 == 1;
      if (!kept) orvik::json::RetainedBlock::release();
      const auto start = Clock::now();
      {
        orvik::json::TextBuffer text;
        text.reserve(size);
        orvik::json::TextBufferWriter writer(text, orvik::json::Layout::Indented);
        orvik::serialize_nodes(nodes, writer);
        std::string copy(text.view());
        benchmark::DoNotOptimize(copy.data());
      }
      const Clock::duration took = Clock::now() - start;
      spent[kept] += took;
      best[kept] = std::min(best[kept], took);
      worst[kept] = std::max(worst[kept], took);
    }
    ++round;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  state.counters["document_MiB"] = static_cast<double>(size) / (1 << 20);
  for (const bool kept : {false, true}) {
    const std::string kind = kept ? "kept" : "fresh";
    state.counters[kind + "_ms"] = ms(spent[kept]) / static_cast<double>(round);
    state.counters[kind + "_best_ms"] = ms(best[kept]);
    state.counters[kind + "_worst_ms"] = ms(worst[kept]);
  }
  state.counters["kept/fresh"] =
      static_cast<double>(spent[1].count()) / static_cast<double>(spent[0].count());
}
BENCHMARK(BM_LargeDocumentInFreshAndKeptBlocks)
    ->Arg(1000)
    ->Arg(1500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
