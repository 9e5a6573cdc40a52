#pragma once

#include <concepts>
#include <type_traits>

#include "orvik/graph/node.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik {

// Hands every column reference that a node kind holds to the visitor, in the
// kind's fixed order:
//   source columns, Union: none;
//   DerivedNode: per rule its condition then its result, then the default;
//   Join: per key pair the left then the right expression;
//   Fork: value_nodes;
//   GroupBy: attributes, then per aggregation its value (and weight), then
//            the filter;
//   Table: value_nodes, then per operation the sort keys, the filter
//          condition, or the expressions of Select and WithColumns;
//   Unpivot: retained_columns, then per mapping its one source or every
//            potential source;
//   generic: whatever the value's own walk visits.
// Node names (Join left/right, Union inputs, DerivedNode depend_on) and
// column names are not references and are never visited.
void visit_value_node_refs(const NodeSpec& spec, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs_mut(NodeSpec& spec, ValueNodeRefVisitor& visitor);
// A table not yet a node (a builder's current table), walked as its node is.
void visit_value_node_refs(const Table& table, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs_mut(Table& table, ValueNodeRefVisitor& visitor);
// One operation of a table, walked as within its table.
void visit_value_node_refs(const TableOperation& operation, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs_mut(TableOperation& operation, ValueNodeRefVisitor& visitor);

// Whether `ref`, held in a table's operations, reads the table's own column:
// written as the column alone (an empty node part, or the column's own
// text), it means the column the table has there, whatever node bears that
// name.
bool reads_own_column(const ValueNodeRef& ref) noexcept;

// The column references by which a node names another node: those the walks
// above hand over, but in a table's operations only those naming a node
// (not `reads_own_column`). Re-pointing a renamed or merged node goes
// through these, so a table's own column named like a node is never taken
// for it.
void visit_node_refs(const NodeSpec& spec, ValueNodeRefVisitorImmutable& visitor);
void visit_node_refs_mut(NodeSpec& spec, ValueNodeRefVisitor& visitor);
void visit_node_refs(const Table& table, ValueNodeRefVisitorImmutable& visitor);
void visit_node_refs_mut(Table& table, ValueNodeRefVisitor& visitor);

// Hands `f` every node name a node kind holds besides its column
// references: Join left and right, Union inputs, DerivedNode depend_on.
// With the column references' node parts these are all the names by which
// one node refers to another.
template <class Spec, class F>
requires std::same_as<std::remove_const_t<Spec>, NodeSpec>
void visit_node_names(Spec& spec, F&& f) {
  if (auto* join = std::get_if<Join>(&spec)) {
    f(join->left);
    f(join->right);
  } else if (auto* united = std::get_if<Union>(&spec)) {
    for (auto& input : united->inputs) f(input);
  } else if (auto* derived = std::get_if<DerivedNode>(&spec)) {
    for (auto& name : derived->depend_on) f(name);
  }
}

}  // namespace orvik
