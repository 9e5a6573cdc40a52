#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/json/serializer.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// One sort key of a table or level operation.
struct SortBy {
  Expression by;
  bool descending = false;
  bool nulls_last = false;

  friend bool operator==(const SortBy&, const SortBy&) = default;
};

// A column of a projection: its name and the expression computing it.
using ColumnExpression = std::pair<ColumnName, Expression>;

// The operations of a table, applied in list order.
namespace table_op {

struct Sort {
  std::vector<SortBy> keys;
  friend bool operator==(const Sort&, const Sort&) = default;
};

struct Filter {
  Condition condition;
  friend bool operator==(const Filter&, const Filter&) = default;
};

struct Limit {
  // Signed: a negative offset is kept and written as it is.
  std::optional<std::int64_t> offset;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const Limit&, const Limit&) = default;
};

// The columns after the operation, in order.
struct Select {
  std::vector<ColumnExpression> columns;
  friend bool operator==(const Select&, const Select&) = default;
};

// Columns added or replaced.
struct WithColumns {
  std::vector<ColumnExpression> columns;
  friend bool operator==(const WithColumns&, const WithColumns&) = default;
};

// Adds `column` holding row numbers starting at `offset` (0 when absent).
struct WithRowNumber {
  ColumnName column;
  std::optional<std::uint32_t> offset;
  friend bool operator==(const WithRowNumber&, const WithRowNumber&) = default;
};

}  // namespace table_op

using TableOperation =
    std::variant<table_op::Sort, table_op::Filter, table_op::Limit, table_op::Select,
                 table_op::WithColumns, table_op::WithRowNumber>;

// A table node: input columns and the operations applied to them.
struct Table {
  std::vector<ValueNodeRef> value_nodes;
  std::vector<TableOperation> table_operations;

  friend bool operator==(const Table&, const Table&) = default;
};

// The output-column rule of a table, one operation at a time, so that a
// builder keeps its current columns up to date as it appends operations
// instead of replaying the whole list. Only column names are kept: every
// output reference has the same node part, the name the table is offered
// under.
class OutputColumns {
 public:
  OutputColumns() = default;
  // The columns of `value_nodes` in order, each name once (first wins).
  explicit OutputColumns(const std::vector<ValueNodeRef>& value_nodes);
  // The columns `table` puts out, after all of its operations.
  explicit OutputColumns(const Table& table);

  // Select replaces the list (repeats kept); WithColumns moves each of its
  // names to the end (removing earlier entries of that name); WithRowNumber
  // appends; Sort, Filter and Limit change nothing.
  void apply(const TableOperation& operation);

  const std::vector<ColumnName>& names() const noexcept { return names_; }
  // (node, column) for each column, in order.
  std::vector<ValueNodeRef> under(const NodeName& node) const;

 private:
  std::vector<ColumnName> names_;
};

// The output columns of `table` offered under `name`.
std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& name);

void serialize(const SortBy& key, json::Serializer& out);
void serialize(const TableOperation& operation, json::Serializer& out);
void serialize(const Table& spec, json::Serializer& out);

}  // namespace orvik
