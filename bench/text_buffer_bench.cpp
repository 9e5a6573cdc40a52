// Writing one large indented document as build_json does: into a
// TextBuffer given room for all of it, copied into a fresh block (as the
// Python str is) and freed. The document is a filter of n comparisons joined
// by `&`, as python_dsl_bench.py's filter(reduce(operator.and_)) plans, at
// 1,000, 1,500 and 2,000 comparisons (35, 78 and 139 MiB). Each writing
// goes in turn into a fresh block (the block kept before freed first, as a
// process's first call finds none), into the block the writing before kept
// (as calls in quick succession do) and into that block with its pages
// lazily freed (as a call after the idle time does), the order turning. The
// counters: each way's mean, best and worst, and the ratios of the means to
// the fresh block's.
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

// How the block a text is written into was left.
enum Block { kFresh, kKept, kLazilyFreed, kBlocks };
constexpr const char* kBlockNames[kBlocks] = {"fresh", "kept", "lazily_freed"};

void BM_LargeDocumentInFreshAndKeptBlocks(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  using orvik::json::RetainedBlock;
  const std::vector<orvik::Node> nodes = deep_filter_plan(static_cast<int>(state.range(0)));
  const std::uint64_t size = orvik::node_document_size(nodes);
  // The kept block's pages are lazily freed here only, not by the thread,
  // and the block is never given back.
  RetainedBlock::set_idle_time(std::chrono::hours(1));
  RetainedBlock::set_give_back_time(std::chrono::hours(1));
  Clock::duration spent[kBlocks] = {};
  Clock::duration best[kBlocks] = {Clock::duration::max(), Clock::duration::max(),
                                   Clock::duration::max()};
  Clock::duration worst[kBlocks] = {};
  int round = 0;
  for (auto _ : state) {
    // In turn, the order turning, so that none always meets the memory
    // another has just given back.
    for (int k = 0; k < kBlocks; ++k) {
      const auto block = static_cast<Block>((round + k) % kBlocks);
      if (block == kFresh) RetainedBlock::release();
      if (block == kLazilyFreed) RetainedBlock::free_lazily();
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
      spent[block] += took;
      best[block] = std::min(best[block], took);
      worst[block] = std::max(worst[block], took);
    }
    ++round;
  }
  RetainedBlock::set_idle_time(RetainedBlock::kIdleTime);
  RetainedBlock::set_give_back_time(RetainedBlock::kGiveBackTime);
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  state.counters["document_MiB"] = static_cast<double>(size) / (1 << 20);
  for (int block = 0; block < kBlocks; ++block) {
    const std::string name = kBlockNames[block];
    state.counters[name + "_ms"] = ms(spent[block]) / static_cast<double>(round);
    state.counters[name + "_best_ms"] = ms(best[block]);
    state.counters[name + "_worst_ms"] = ms(worst[block]);
  }
  const auto to_fresh = [&](Block block) {
    return static_cast<double>(spent[block].count()) / static_cast<double>(spent[kFresh].count());
  };
  state.counters["kept/fresh"] = to_fresh(kKept);
  state.counters["lazily_freed/fresh"] = to_fresh(kLazilyFreed);
}
BENCHMARK(BM_LargeDocumentInFreshAndKeptBlocks)
    ->Arg(1000)
    ->Arg(1500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
