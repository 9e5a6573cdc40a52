/*
 * Builds a TableBuilder from source columns and derived nodes. with_source_columns adds references
 * that map each column to itself, and check_columns refuses a repeated alias. to_table consumes
 * the builder: it turns each source and derived node into a node and a reference, then adds one
 * Select that renames input columns to their aliases.
 */
#include "orvik/dsl/builder.hpp"

#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/gen_rand_id.hpp"

namespace orvik::dsl {

Builder Builder::with_source_columns(std::vector<ValueNodeRef> refs) && {
  source_refs.reserve(source_refs.size() + refs.size());
  col_mappings.reserve(col_mappings.size() + refs.size());
  for (ValueNodeRef& ref : refs) {
    col_mappings.push_back(ColMapping{ref.column, ref.column});
    source_refs.push_back(std::move(ref));
  }
  return std::move(*this);
}

// RepeatFinder is sized for the mapping count, and only the first alias seen twice is reported.
Expected<void, RepeatedColumn> Builder::check_columns() const {
  RepeatFinder offered(col_mappings.size());
  for (const ColMapping& mapping : col_mappings) {
    if (offered.repeats(mapping.alias)) {
      return Unexpected(repeated_column(
          "TableBuilder", mapping.alias, "two of its source columns are named so",
          "Give each source column once, each under a column name of its own; to read a "
          "column twice, copy it with with_column afterwards"));
    }
  }
  return {};
}

TableBuilder Builder::to_table() && {
  std::vector<Node> nodes;
  nodes.reserve(source_nodes.size() + derived_nodes.size());
  Table table;
  table.value_nodes = std::move(source_refs);
  table.value_nodes.reserve(table.value_nodes.size() + source_nodes.size() + derived_nodes.size());

  for (auto& [ref, node] : source_nodes) {
    table.value_nodes.push_back(std::move(ref));
    nodes.push_back(std::move(node));
  }
  for (auto& [column, derived] : derived_nodes) {
    // Each derived node is named by gen_rand_id from its column and an underscore, so a column
    // total gives the prefix total_.
    std::string prefix(column.view());
    prefix.push_back('_');
    NodeName name(gen_rand_id(prefix));
    table.value_nodes.push_back(ValueNodeRef{name, column});
    nodes.push_back(Node{std::move(name), NodeSpec(std::move(derived)), std::nullopt});
  }

  table_op::Select select;
  select.columns.reserve(col_mappings.size());
  // Select columns follow mapping order, each alias reading its input column. The aliases are
  // moved out, which is why to_table works only on an rvalue builder.
  for (ColMapping& mapping : col_mappings) {
    select.columns.emplace_back(std::move(mapping.alias), expr::col(mapping.input_column.view()));
  }
  table.table_operations.push_back(std::move(select));

  return TableBuilder(std::move(nodes), std::move(table),
                      BranchId(gen_rand_id("tbl_from_source_nodes_")));
}

}  // namespace orvik::dsl
