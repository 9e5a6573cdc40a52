#include "orvik/dsl/table_ops.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "orvik/dsl/expr.hpp"
#include "orvik/support/quoted_text.hpp"

namespace orvik::dsl {

namespace {

using Renames = std::vector<std::pair<ColumnName, ColumnName>>;

// Appends (name, col(column)) to `select`, made in its place: the
// reference shares the column's text, and no expression is moved.
void add_column(table_op::Select& select, const ColumnName& name, const ColumnName& column) {
  select.columns.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                              std::forward_as_tuple(PredicateValue(
                                  PredicateValue::Node{ValueNodeRef(NodeName(), column)})));
}

table_op::Select select_of(const std::vector<ColumnName>& columns) {
  table_op::Select select;
  select.columns.reserve(columns.size());
  for (const ColumnName& column : columns) add_column(select, column, column);
  return select;
}

table_op::Select select_as(std::vector<std::pair<Expression, ColumnName>> selections) {
  table_op::Select select;
  select.columns.reserve(selections.size());
  for (auto& [expression, alias] : selections) {
    select.columns.emplace_back(std::move(alias), std::move(expression));
  }
  return select;
}

// The pairs of one rename call read by name: the new name of an old one
// (the last pair of an old name wins) and whether a name is a new one. A
// few pairs (mostly one) are compared in place; more are looked up in maps.
class RenameLookup {
 public:
  explicit RenameLookup(const Renames& renames) : renames_(renames) {
    if (renames.size() <= kCompared) return;
    new_name_of_.reserve(renames.size());
    new_names_.reserve(renames.size());
    for (const auto& [old_name, new_name] : renames) {
      new_name_of_.insert_or_assign(old_name, &new_name);
      new_names_.insert(new_name);
    }
  }

  const ColumnName* new_name_of(const ColumnName& column) const {
    if (renames_.size() > kCompared) {
      auto it = new_name_of_.find(column);
      return it == new_name_of_.end() ? nullptr : it->second;
    }
    for (auto it = renames_.rbegin(); it != renames_.rend(); ++it) {
      if (same_name(it->first, column)) return &it->second;
    }
    return nullptr;
  }

  bool is_new_name(const ColumnName& column) const {
    if (renames_.size() > kCompared) return new_names_.contains(column);
    for (const auto& rename : renames_) {
      if (same_name(rename.second, column)) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kCompared = 8;

  const Renames& renames_;
  std::unordered_map<ColumnName, const ColumnName*> new_name_of_;
  std::unordered_set<ColumnName> new_names_;
};

// Select over every current column: (new, col(old)) for a renamed one,
// (c, col(c)) for the others. Each column is looked up once, so one call
// never renames a column twice.
table_op::Select renamed(const std::vector<ColumnName>& columns, const RenameLookup& lookup) {
  table_op::Select select;
  select.columns.reserve(columns.size());
  for (const ColumnName& column : columns) {
    const ColumnName* new_name = lookup.new_name_of(column);
    add_column(select, new_name == nullptr ? column : *new_name, column);
  }
  return select;
}

// The refusal of a rename whose result names `column` and an earlier one
// alike, if any, judged over all of the names after the call.
std::optional<RepeatedColumn> repeat_after_renaming(const std::vector<ColumnName>& current,
                                                    const RenameLookup& lookup) {
  std::vector<const ColumnName*> renamed;
  renamed.reserve(current.size());
  RepeatFinder after(current.size());
  for (const ColumnName& column : current) {
    const ColumnName* new_name = lookup.new_name_of(column);
    const ColumnName& name = new_name == nullptr ? column : *new_name;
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
    return repeated_column("rename", name, why,
                           "Rename or drop the column that has the name first (or rename both in "
                           "one rename_multiple call, which swaps names)");
  }
  return std::nullopt;
}

}  // namespace

TableBuilder& TableBuilder::select_in_place(const std::vector<ColumnName>& columns) {
  return append_operation(select_of(columns));
}

TableBuilder& TableBuilder::select_as_in_place(
    std::vector<std::pair<Expression, ColumnName>> selections) {
  return append_operation(select_as(std::move(selections)));
}

TableBuilder& TableBuilder::rename_in_place(const Renames& renames) {
  return append_operation(renamed(column_names(), RenameLookup(renames)));
}

TableBuilder& TableBuilder::drop_in_place(const ColumnName& column) {
  table_op::Select select;
  select.columns.reserve(column_names().size());
  for (const ColumnName& kept : column_names()) {
    if (kept != column) add_column(select, kept, kept);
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
    if (!dropped.contains(kept.view())) add_column(select, kept, kept);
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
  append_checked(select_of(columns));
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
  append_checked(select_as(std::move(selections)));
  return {};
}

Expected<void, RepeatedColumn> TableBuilder::try_rename(const Renames& renames) {
  const RenameLookup lookup(renames);
  if (columns_.distinct()) {
    // The current names are distinct, so the names after the call repeat
    // only where two columns are renamed to one name or a column keeps a
    // name that one is renamed to; the Select is made on the way. (Two
    // columns swapping names is no repeat.)
    table_op::Select select;
    select.columns.reserve(column_names().size());
    RepeatFinder new_names;
    bool repeats = false;
    for (const ColumnName& column : column_names()) {
      const ColumnName* new_name = lookup.new_name_of(column);
      // A kept column of a new name repeats only when that name's pair
      // renames a column: the whole judgement below tells.
      repeats = new_name != nullptr ? new_names.repeats(*new_name) : lookup.is_new_name(column);
      if (repeats) break;
      add_column(select, new_name == nullptr ? column : *new_name, column);
    }
    if (!repeats) {
      append_checked(std::move(select));
      return {};
    }
  }
  if (std::optional<RepeatedColumn> repeat = repeat_after_renaming(column_names(), lookup)) {
    return Unexpected(std::move(*repeat));
  }
  append_checked(renamed(column_names(), lookup));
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
  table_op::WithRowNumber row_number{std::move(column), offset};
  // A name no column has keeps distinct names distinct.
  if (columns_.distinct()) {
    append_checked(std::move(row_number));
  } else {
    append_operation(std::move(row_number));
  }
  return {};
}

TableBuilder with_column(TableBuilder builder, std::string_view name, Expression expression) {
  std::vector<ColumnExpression> columns;
  columns.emplace_back(ColumnName(name), std::move(expression));
  builder.with_columns_in_place(std::move(columns));
  return builder;
}

}  // namespace orvik::dsl
