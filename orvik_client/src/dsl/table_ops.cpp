#include "orvik/dsl/table_ops.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "orvik/dsl/expr.hpp"

namespace orvik::dsl {

namespace {

ColumnExpression own_column(const ColumnName& name) {
  return {name, expr::col(name.view())};
}

}  // namespace

TableBuilder& TableBuilder::select_in_place(const std::vector<ColumnName>& columns) {
  table_op::Select select;
  select.columns.reserve(columns.size());
  for (const ColumnName& column : columns) select.columns.push_back(own_column(column));
  return append_operation(std::move(select));
}

TableBuilder& TableBuilder::select_as_in_place(
    std::vector<std::pair<Expression, ColumnName>> selections) {
  table_op::Select select;
  select.columns.reserve(selections.size());
  for (auto& [expression, alias] : selections) {
    select.columns.emplace_back(std::move(alias), std::move(expression));
  }
  return append_operation(std::move(select));
}

TableBuilder& TableBuilder::rename_in_place(
    const std::vector<std::pair<ColumnName, ColumnName>>& renames) {
  std::unordered_map<std::string_view, const ColumnName*> new_name_of;
  new_name_of.reserve(renames.size());
  for (const auto& [old_name, new_name] : renames) new_name_of[old_name.view()] = &new_name;

  table_op::Select select;
  select.columns.reserve(column_names().size());
  // Each current column is looked up once, so one call never renames a
  // column twice.
  for (const ColumnName& column : column_names()) {
    auto it = new_name_of.find(column.view());
    const ColumnName& name = it == new_name_of.end() ? column : *it->second;
    select.columns.emplace_back(name, expr::col(column.view()));
  }
  return append_operation(std::move(select));
}

TableBuilder& TableBuilder::drop_in_place(const ColumnName& column) {
  table_op::Select select;
  select.columns.reserve(column_names().size());
  for (const ColumnName& kept : column_names()) {
    if (kept != column) select.columns.push_back(own_column(kept));
  }
  return append_operation(std::move(select));
}

TableBuilder& TableBuilder::drop_many_in_place(const std::vector<ColumnName>& columns) {
  std::unordered_set<std::string_view> dropped;
  dropped.reserve(columns.size());
  for (const ColumnName& column : columns) dropped.insert(column.view());

  table_op::Select select;
  select.columns.reserve(column_names().size());
  for (const ColumnName& kept : column_names()) {
    if (!dropped.contains(kept.view())) select.columns.push_back(own_column(kept));
  }
  return append_operation(std::move(select));
}

TableBuilder& TableBuilder::with_columns_in_place(std::vector<ColumnExpression> columns) {
  return append_operation(table_op::WithColumns{std::move(columns)});
}

TableBuilder& TableBuilder::filter_in_place(Condition condition) {
  return append_operation(table_op::Filter{std::move(condition)});
}

TableBuilder with_column(TableBuilder builder, std::string_view name, Expression expression) {
  std::vector<ColumnExpression> columns;
  columns.emplace_back(ColumnName(name), std::move(expression));
  builder.with_columns_in_place(std::move(columns));
  return builder;
}

}  // namespace orvik::dsl
