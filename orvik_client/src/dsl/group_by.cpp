/*
 * Checks a GroupBy for names that come twice and applies a group-by to a TableBuilder. The output
 * table names its columns after the key columns, then after the aggregated columns, so a repeat
 * among them gives two output columns one name. group_by_in_place repoints every reference at the
 * current node, builds the output table under a fresh group_by node, and closes it into the
 * builder under a fresh table name.
 */
#include "orvik/dsl/table_builder.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {

const ColumnName* repeated_key(const GroupBy& group_by) {
  RepeatFinder keys(group_by.attributes.size());
  for (const ValueNodeRef& key : group_by.attributes) {
    // Returns the first repeat found, pointing into group_by, so it is valid only while group_by
    // lives.
    if (keys.repeats(key.column)) return &key.column;
  }
  return nullptr;
}

const ColumnName* repeated_output_column(const GroupBy& group_by) {
  RepeatFinder taken(group_by.attributes.size() + group_by.value_nodes.size());
  // Keys are only recorded here, and a repeat among them is repeated_key's case; only an
  // aggregated column that matches a key or an earlier aggregation is returned.
  for (const ValueNodeRef& key : group_by.attributes) taken.repeats(key.column);
  for (const Aggregation& aggregation : group_by.value_nodes) {
    const ColumnName& column = aggregation.aggregated().column;
    if (taken.repeats(column)) return &column;
  }
  return nullptr;
}

TableBuilder& TableBuilder::group_by_in_place(GroupBy group_by) {
  const NodeName grouped = node_name_;
  // The keys, the aggregated columns and the filter all read the current
  // table, whatever node they named before.
  NodeRefSwapper point_at_grouped(grouped);
  for (ValueNodeRef& key : group_by.attributes) key.node = grouped;
  for (Aggregation& aggregation : group_by.value_nodes) {
    visit_value_node_refs_mut(aggregation, point_at_grouped);
  }
  visit_value_node_refs_mut(group_by.filter, point_at_grouped);

  const NodeName group_by_name = fresh_name("group_by");
  // An aggregation's output column is named like the column it aggregates.
  Table table;
  table.value_nodes.reserve(group_by.attributes.size() + group_by.value_nodes.size());
  // Keys [a] and one aggregation of b give the columns a and b, both under the group_by node.
  for (const ValueNodeRef& key : group_by.attributes) {
    table.value_nodes.emplace_back(group_by_name, key.column);
  }
  for (const Aggregation& aggregation : group_by.value_nodes) {
    table.value_nodes.emplace_back(group_by_name, aggregation.aggregated().column);
  }

  return close_table_into(Node{group_by_name, NodeSpec(std::move(group_by)), std::nullopt},
                          std::move(table), BranchId(fresh_name("table_").view()));
}

}  // namespace orvik::dsl
