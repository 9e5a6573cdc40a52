#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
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

// The operations of a table, shared by its copies until one of them
// changes: copying a builder or a node copies one pointer, and comparing a
// copy with its original stops at that pointer. Reads go to the one list;
// every non-const access first takes a list of its own (copying the shared
// one), so a change never reaches another holder.
class TableOperations {
 public:
  TableOperations() = default;
  TableOperations(std::vector<TableOperation> operations)  // NOLINT: a list is its operations
      : list_(operations.empty()
                  ? nullptr
                  : std::make_shared<std::vector<TableOperation>>(std::move(operations))) {}
  TableOperations(std::initializer_list<TableOperation> operations)
      : TableOperations(std::vector<TableOperation>(operations)) {}

  const std::vector<TableOperation>& list() const noexcept {
    return list_ == nullptr ? empty_list() : *list_;
  }
  std::size_t size() const noexcept { return list().size(); }
  bool empty() const noexcept { return list().empty(); }
  const TableOperation* data() const noexcept { return list().data(); }
  std::vector<TableOperation>::const_iterator begin() const noexcept { return list().begin(); }
  std::vector<TableOperation>::const_iterator end() const noexcept { return list().end(); }
  const TableOperation& operator[](std::size_t i) const noexcept { return list()[i]; }
  const TableOperation& back() const noexcept { return list().back(); }

  // The list to change, this holder's own.
  std::vector<TableOperation>& edit();
  std::vector<TableOperation>::iterator begin() { return edit().begin(); }
  std::vector<TableOperation>::iterator end() { return edit().end(); }
  TableOperation& operator[](std::size_t i) { return edit()[i]; }
  void push_back(TableOperation operation) { edit().push_back(std::move(operation)); }

  // Equal when they share their list, else compared operation by operation.
  friend bool operator==(const TableOperations& a, const TableOperations& b) {
    return a.list_ == b.list_ || a.list() == b.list();
  }

 private:
  static const std::vector<TableOperation>& empty_list() noexcept;

  // Null when empty. Changed in place only while no other holder has it.
  std::shared_ptr<std::vector<TableOperation>> list_;
};

// A table node: input columns and the operations applied to them.
struct Table {
  std::vector<ValueNodeRef> value_nodes;
  TableOperations table_operations;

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
  // appends; Sort, Filter and Limit change nothing. `checked`: the caller
  // found that the names afterwards hold each name once.
  void apply(const TableOperation& operation, bool checked = false);

  const std::vector<ColumnName>& names() const noexcept { return names_; }
  // Whether the names are known to hold each name once: so from value
  // nodes, after a checked operation and after WithColumns of such names;
  // unknown after a Select or WithRowNumber appended unchecked (the core's
  // own steps), which may repeat one. A check of a change to known names
  // need only look at what the change brings.
  bool distinct() const noexcept { return distinct_; }
  // (node, column) for each column, in order.
  std::vector<ValueNodeRef> under(const NodeName& node) const;

 private:
  std::vector<ColumnName> names_;
  bool distinct_ = true;
};

// The output columns of `table` offered under `name`.
std::vector<ValueNodeRef> outputs(const Table& table, const NodeName& name);

void serialize(const SortBy& key, json::Serializer& out);
void serialize(const TableOperation& operation, json::Serializer& out);
void serialize(const Table& spec, json::Serializer& out);

}  // namespace orvik
