#pragma once

#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// Receives each column reference of a walk and may change it in place.
class ValueNodeRefVisitor {
 public:
  virtual ~ValueNodeRefVisitor() = default;
  virtual void visit_value_node_refs_mut(ValueNodeRef& ref) = 0;
};

// The read-only twin: receives each column reference of a walk.
class ValueNodeRefVisitorImmutable {
 public:
  virtual ~ValueNodeRefVisitorImmutable() = default;
  virtual void visit_value_node_refs(const ValueNodeRef& ref) = 0;
};

}  // namespace orvik
