#include "orvik/dsl/table_builder.hpp"

#include <type_traits>

#include "orvik/dsl/gen_rand_id.hpp"

namespace orvik::dsl {

TableBuilder::TableBuilder(std::vector<Node> nodes, Table table, BranchId name)
    : nodes_(std::move(nodes)),
      table_(std::move(table)),
      name_(std::move(name)),
      node_name_(name_.view()),
      columns_(table_) {}

TableBuilder TableBuilder::placeholder() {
  return TableBuilder({}, Table{}, BranchId(gen_rand_id("default_uninit_table")));
}

void TableBuilder::set_table(Table table) {
  table_ = std::move(table);
  columns_ = OutputColumns(table_);
}

TableBuilder& TableBuilder::append_operation(TableOperation operation) {
  columns_.apply(operation);
  table_.table_operations.push_back(std::move(operation));
  return *this;
}

void TableBuilder::set_name(BranchId name) {
  name_ = std::move(name);
  node_name_ = NodeName(name_.view());
}

TableBuilder& TableBuilder::close_table_into(Node reader, Table table, BranchId name) {
  nodes_.push_back(std::move(reader));
  nodes_.push_back(Node{std::move(node_name_), NodeSpec(std::move(table_)), std::nullopt});
  set_table(std::move(table));
  set_name(std::move(name));
  return *this;
}

std::vector<Node> TableBuilder::finish_nodes() {
  nodes_.push_back(Node{std::move(node_name_), NodeSpec(std::move(table_)), std::nullopt});
  built_.finish(nodes_);
  return std::move(nodes_);
}

std::vector<Node> TableBuilder::build() && {
  std::vector<Node> nodes = finish_nodes();
  built_.clear();
  return nodes;
}

// Builders sit in vectors (fork branches, union inputs): a move that could
// throw would make the vectors copy them, and a copy forgets what is built.
static_assert(std::is_nothrow_move_constructible_v<TableBuilder>);
static_assert(std::is_nothrow_move_assignable_v<TableBuilder>);

}  // namespace orvik::dsl
