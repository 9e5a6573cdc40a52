// Writing one large indented document (139 MiB: a filter of 2,000
// comparisons joined by `&`, as python_dsl_bench.py's largest plan) into a
// TextBuffer given room for all of it, as build_json does, in plain pages and
// in a block that asks for transparent huge pages, in turn. The counters:
// each way's mean, best and worst writing, and the ratio of the means. A
// block that large is mapped afresh for every text, so each writing faults
// in all of its pages, huge ones once per 2 MiB. build_json keeps to plain
// pages (see text_buffer.hpp): huge pages write the text faster as a rule,
// but some writings fault them in several times as slowly as the slowest in
// plain pages; python_dsl_bench.py --compare times the first calls of a
// process.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node_writer.hpp"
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
// ((c0 > 0) & (c1 > 1)) & ... & (c1999 > 1999), nested as Python's
// functools.reduce(operator.and_, ...) nests it.
std::vector<orvik::Node> deep_filter_plan() {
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
  for (int i = 1; i < 2000; ++i) {
    all = Condition(Condition::And{{orvik::share(std::move(all)), orvik::share(comparison(i))}});
  }
  orvik::dsl::TableBuilder table = std::move(builder).to_table();
  table.filter_in_place(std::move(all));
  return std::move(table).build().value();
}

// Asks for huge pages for the whole 2 MiB pages of the buffer's block.
void advise_huge_pages(const orvik::json::TextBuffer& text) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto first = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t start = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + text.capacity()) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void BM_LargeDocumentInPlainAndHugePages(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<orvik::Node> nodes = deep_filter_plan();
  const std::uint64_t size = orvik::node_document_size(nodes);
  Clock::duration spent[2] = {};
  Clock::duration best[2] = {Clock::duration::max(), Clock::duration::max()};
  Clock::duration worst[2] = {};
  int round = 0;
  for (auto _ : state) {
    // In turn, the order alternating, so that neither always meets the
    // memory the other has just given back.
    for (int k = 0; k < 2; ++k) {
      const bool huge = (round + k) % 2 == 1;
      const auto start = Clock::now();
      orvik::json::TextBuffer text;
      text.reserve(size);
      if (huge) advise_huge_pages(text);
      orvik::json::TextBufferWriter writer(text, orvik::json::Layout::Indented);
      orvik::serialize_nodes(nodes, writer);
      benchmark::DoNotOptimize(text.data());
      const Clock::duration took = Clock::now() - start;
      spent[huge] += took;
      best[huge] = std::min(best[huge], took);
      worst[huge] = std::max(worst[huge], took);
    }
    ++round;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  state.counters["document_MiB"] = static_cast<double>(size) / (1 << 20);
  for (const bool huge : {false, true}) {
    const std::string kind = huge ? "huge" : "plain";
    state.counters[kind + "_ms"] = ms(spent[huge]) / static_cast<double>(round);
    state.counters[kind + "_best_ms"] = ms(best[huge]);
    state.counters[kind + "_worst_ms"] = ms(worst[huge]);
  }
  state.counters["plain/huge"] =
      static_cast<double>(spent[0].count()) / static_cast<double>(spent[1].count());
}
BENCHMARK(BM_LargeDocumentInPlainAndHugePages)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
