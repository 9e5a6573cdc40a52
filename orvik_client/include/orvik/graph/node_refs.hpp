#pragma once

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

}  // namespace orvik
