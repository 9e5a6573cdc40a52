#include "orvik/dsl/table_ops.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "orvik/dsl/expr.hpp"
#include "orvik/support/quoted_text.hpp"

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

Expected<void, RepeatedColumn> TableBuilder::try_select(const std::vector<ColumnName>& columns) {
  RepeatFinder listed(columns.size());
  for (const ColumnName& column : columns) {
    if (listed.repeats(column)) {
      std::string remedy = "List each column once; to copy a column, add the copy with ";
      remedy += "with_column under a name of its own first";
      return Unexpected(
          repeated_column("select_columns", column, "the name is listed twice", remedy));
    }
  }
  select_in_place(columns);
  return {};
}

Expected<void, RepeatedColumn> TableBuilder::try_select_as(
    std::vector<std::pair<Expression, ColumnName>> selections) {
  RepeatFinder aliases(selections.size());
  for (const auto& selection : selections) {
    if (aliases.repeats(selection.second)) {
      return Unexpected(repeated_column("select", selection.second, "two selections are named so",
                                        "Give each selection a name of its own"));
    }
  }
  select_as_in_place(std::move(selections));
  return {};
}

Expected<void, RepeatedColumn> TableBuilder::try_rename(
    const std::vector<std::pair<ColumnName, ColumnName>>& renames) {
  std::unordered_map<std::string_view, const ColumnName*> new_name_of;
  new_name_of.reserve(renames.size());
  for (const auto& [old_name, new_name] : renames) new_name_of[old_name.view()] = &new_name;

  // The names after the whole call: two columns swapping names is no repeat.
  const std::vector<ColumnName>& current = column_names();
  std::vector<const ColumnName*> renamed;
  renamed.reserve(current.size());
  RepeatFinder after(current.size());
  for (const ColumnName& column : current) {
    auto it = new_name_of.find(column.view());
    const ColumnName& name = it == new_name_of.end() ? column : *it->second;
    renamed.push_back(&name);
    if (!after.repeats(name)) continue;

    // The column that had the name first, by its name before the call.
    std::size_t first = 0;
    while (*renamed[first] != name) ++first;
    const ColumnName& earlier = current[first];
    std::string why = "the column ";
    append_quoted_text(why, earlier.view());
    why += earlier == name ? " keeps it" : " is renamed to it too";
    why += ", and the column ";
    append_quoted_text(why, column.view());
    why += column == name ? " keeps it" : " is renamed to it";
    return Unexpected(
        repeated_column("rename", name, why,
                        "Rename or drop the column that has the name first (or rename both in one "
                        "rename_multiple call, which swaps names)"));
  }
  rename_in_place(renames);
  return {};
}

Expected<void, RepeatedColumn> TableBuilder::try_with_row_number(
    ColumnName column, std::optional<std::uint32_t> offset) {
  for (const ColumnName& current : column_names()) {
    if (current == column) {
      return Unexpected(
          repeated_column("with_row_number", column, "the table has a column of that name",
                          "Give the row number another name, or rename or drop the column first"));
    }
  }
  append_operation(table_op::WithRowNumber{std::move(column), offset});
  return {};
}

TableBuilder with_column(TableBuilder builder, std::string_view name, Expression expression) {
  std::vector<ColumnExpression> columns;
  columns.emplace_back(ColumnName(name), std::move(expression));
  builder.with_columns_in_place(std::move(columns));
  return builder;
}

}  // namespace orvik::dsl
