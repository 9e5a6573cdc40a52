#pragma once

#include <utility>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik::dsl {

// The value every table-building operation works on: the finished nodes,
// one current table still being shaped, and the current table's name (the
// Table node that `build` makes from it bears the same text).
//
// The current columns are kept up to date as operations are appended, so
// operations that read them cost O(columns), not O(operations). That is why
// the current table is reached only through `table()`, `append_operation`
// and `set_table`.
class TableBuilder {
 public:
  TableBuilder(std::vector<Node> nodes, Table table, BranchId name);

  // The builder that fills a place a builder was moved out of: no nodes, an
  // empty table, a name drawn from "default_uninit_table".
  static TableBuilder placeholder();

  const std::vector<Node>& nodes() const noexcept { return nodes_; }
  // The finished nodes may be changed freely: the current columns do not
  // depend on them.
  std::vector<Node>& nodes() noexcept { return nodes_; }

  const Table& table() const noexcept { return table_; }
  // Replaces the current table (and recomputes its columns).
  void set_table(Table table);
  // Appends one operation to the current table.
  TableBuilder& append_operation(TableOperation operation);

  const BranchId& name() const noexcept { return name_; }
  // The same text as a node name: what references to the current table use.
  const NodeName& node_name() const noexcept { return node_name_; }
  void set_name(BranchId name);

  // The names of the current output columns, in order.
  const std::vector<ColumnName>& column_names() const noexcept { return columns_.names(); }
  // The current output columns: (name, column) for each column, the
  // outputs of the current table under the builder's name.
  std::vector<ValueNodeRef> outputs() const { return columns_.under(node_name_); }

  // Finishes the builder into a node list: the current table appended as the
  // last Table node, every node whose name repeats an earlier one dropped,
  // and source-column nodes reading the same column of the same data view
  // merged into the first of them (references to the merged ones re-pointed
  // to it).
  std::vector<Node> build() &&;

  struct Parts {
    std::vector<Node> nodes;
    Table table;
    BranchId name;
  };
  // The three parts, for operations that take a builder apart.
  Parts into_parts() && { return Parts{std::move(nodes_), std::move(table_), std::move(name_)}; }

  friend bool operator==(const TableBuilder& a, const TableBuilder& b) {
    return a.nodes_ == b.nodes_ && a.table_ == b.table_ && a.name_ == b.name_;
  }

 private:
  std::vector<Node> nodes_;
  Table table_;
  BranchId name_;
  NodeName node_name_;
  OutputColumns columns_;
};

}  // namespace orvik::dsl
