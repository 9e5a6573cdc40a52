#pragma once

// The walks that reach every column reference of a value. A walk hands each
// `ValueNodeRef` held in a `Value` leaf (and each reference of an
// aggregation entry) to a visitor, depth first, in the declaration order of
// the parts of every kind; nothing else is shown to the visitor, and each
// occurrence is met once.
//
// The changing walk copies on write: a subtree this value shares with
// another value is never changed. Only the nodes on the path to a reference
// that the visitor actually changed are rebuilt; everything else stays
// shared. Nodes that the walked value alone holds are changed in place.

#include <concepts>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvik/value/agg_expression.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/math_fn.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/string_fn.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// Receives each column reference of a walk and may change it in place.
class ValueNodeRefVisitor {
 public:
  virtual ~ValueNodeRefVisitor() = default;
  virtual void visit_value_node_refs_mut(ValueNodeRef& ref) = 0;
};

// The read-only twin: receives each column reference of a walk. The visitor
// may change its own state.
class ValueNodeRefVisitorImmutable {
 public:
  virtual ~ValueNodeRefVisitorImmutable() = default;
  virtual void visit_value_node_refs(const ValueNodeRef& ref) = 0;
};

// Any callable taking a `ValueNodeRef&` as a changing visitor:
//   auto rename = visitor_fn([&](ValueNodeRef& ref) { ... });
//   visit_value_node_refs_mut(expression, rename);
template <class F>
requires std::invocable<F&, ValueNodeRef&>
class FnVisitor final : public ValueNodeRefVisitor {
 public:
  explicit FnVisitor(F f) : f_(std::move(f)) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { f_(ref); }

 private:
  F f_;
};

// Any callable taking a `const ValueNodeRef&` as a read-only visitor.
template <class F>
requires std::invocable<F&, const ValueNodeRef&>
class FnVisitorImmutable final : public ValueNodeRefVisitorImmutable {
 public:
  explicit FnVisitorImmutable(F f) : f_(std::move(f)) {}
  void visit_value_node_refs(const ValueNodeRef& ref) override { f_(ref); }

 private:
  F f_;
};

// A changing visitor when the callable accepts a mutable reference, a
// read-only one otherwise.
template <class F>
auto visitor_fn(F&& f) {
  if constexpr (std::invocable<std::decay_t<F>&, ValueNodeRef&> &&
                !std::invocable<std::decay_t<F>&, const ValueNodeRef&>) {
    return FnVisitor<std::decay_t<F>>(std::forward<F>(f));
  } else {
    return FnVisitorImmutable<std::decay_t<F>>(std::forward<F>(f));
  }
}

// Points every reference at one node; the column part is kept.
class NodeRefSwapper final : public ValueNodeRefVisitor {
 public:
  explicit NodeRefSwapper(NodeName node) : node_(std::move(node)) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override { ref.node = node_; }
  const NodeName& node() const noexcept { return node_; }

 private:
  NodeName node_;
};

// Collects a copy of every reference met, repeats included, in walk order.
class DependencyCollector final : public ValueNodeRefVisitorImmutable {
 public:
  void visit_value_node_refs(const ValueNodeRef& ref) override { refs.push_back(ref); }

  std::vector<ValueNodeRef> refs;
};

// The walks, one per holder type. Walk order, by kind:
//   Expression: StringConcat and Coalesce their list; Null, Round, Sort their
//     input; BinaryExpression left, right; Over input, then partition_by,
//     then the keys of order_by; RuleSet per rule its condition then its
//     on_match, then default; Condition and the function kinds their
//     operands in declaration order (Pow input, power; ReplaceN input,
//     pattern, value; ...); RowNumber, Len and literals nothing.
//   Condition: comparisons and Between their operands in order; text tests
//     and IsEmpty their expression; And and Or their list; Not its inner
//     condition; True and False nothing.
//   Aggregation: the aggregated column, then the weight.
void visit_value_node_refs(const Expression& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const Condition& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const RuleSet& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const StringFn& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const MathFn& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const AggExpression& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const Aggregation& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const ExpressionPtr& value, ValueNodeRefVisitorImmutable& visitor);
void visit_value_node_refs(const ConditionPtr& value, ValueNodeRefVisitorImmutable& visitor);

void visit_value_node_refs_mut(Expression& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(Condition& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(RuleSet& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(StringFn& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(MathFn& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(AggExpression& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(Aggregation& value, ValueNodeRefVisitor& visitor);
// Replaces the pointer only when a reference below it changed and the node
// is shared; a node held by this pointer alone is changed in place.
void visit_value_node_refs_mut(ExpressionPtr& value, ValueNodeRefVisitor& visitor);
void visit_value_node_refs_mut(ConditionPtr& value, ValueNodeRefVisitor& visitor);

// Holders whose references can be rewritten, and read, through the walks
// above (found by argument-dependent lookup for types of other modules).
template <class T>
concept VisitValueNodeRefs = requires(T& holder, ValueNodeRefVisitor& visitor) {
  visit_value_node_refs_mut(holder, visitor);
};
template <class T>
concept VisitValueNodeRefsImmutable = requires(const T& holder,
                                               ValueNodeRefVisitorImmutable& visitor) {
  visit_value_node_refs(holder, visitor);
};

// A node spec that lists its output columns, each as a reference to the
// node the spec is offered under; the result is a new list.
template <class Spec>
concept Outputs = requires(const Spec& spec, const NodeName& node) {
  { outputs(spec, node) } -> std::same_as<std::vector<ValueNodeRef>>;
};

}  // namespace orvik
