// Cost of building a table with a long chain of mixed operations and writing
// its node document. Operations read the current columns from the builder's
// kept list instead of replaying the operation list, so the total time must
// grow linearly with the number of operations: the 2,000-operation case
// should stay within 2.5x the 1,000-operation case (compare the two times).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvik/dsl/builder.hpp"
#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/table_builder.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/node_writer.hpp"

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
    builder.join_in_place(lookup_table(i), JoinMode::Left, std::move(on), std::nullopt);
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
    std::vector<orvik::Node> nodes = std::move(builder).build();
    std::string document = orvik::write_node_document(nodes);
    written = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.counters["document_bytes"] = static_cast<double>(written);
  state.SetItemsProcessed(state.iterations() * operations);
}
BENCHMARK(BM_BuildAndWriteMixedOperations)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
