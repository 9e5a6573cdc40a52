#pragma once

// The column-reference walk over expressions, conditions and rule sets that
// the node walks need. Children are shared immutable nodes, so the changing
// walk copies a node only when a reference below it actually changed and
// leaves every untouched subtree shared.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/support/stack.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/expression.hpp"
#include "orvik/value/rule_set.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::graph_detail {

// Mut: the visitor is a ValueNodeRefVisitor and the tree may change;
// otherwise a ValueNodeRefVisitorImmutable over a const tree. Every step
// returns whether something below it changed (always false when reading).
template <bool Mut>
class ValueRefsWalk {
 public:
  using Visitor = std::conditional_t<Mut, ValueNodeRefVisitor, ValueNodeRefVisitorImmutable>;
  template <class T>
  using Ref = std::conditional_t<Mut, T&, const T&>;

  explicit ValueRefsWalk(Visitor& visitor) : visitor_(visitor) {}

  bool ref(Ref<ValueNodeRef> r) {
    if constexpr (Mut) {
      ValueNodeRef before = r;
      visitor_.visit_value_node_refs_mut(r);
      return !(before == r);
    } else {
      visitor_.visit_value_node_refs(r);
      return false;
    }
  }

  bool tree(Ref<Expression> e) {
    return with_stack(
        [&] { return std::visit([&](auto& kind) { return node(kind); }, e.variant()); });
  }
  bool tree(Ref<Condition> c) {
    return with_stack(
        [&] { return std::visit([&](auto& kind) { return node(kind); }, c.variant()); });
  }
  bool tree(Ref<RuleSet> rule_set) {
    bool changed = false;
    for (auto& rule : rule_set.rules) {
      changed |= field(rule.condition);
      changed |= field(rule.on_match);
    }
    changed |= field(rule_set.default_value);
    return changed;
  }

 private:
  template <class T>
  bool shared(Ref<std::shared_ptr<const T>> p) {
    if (!p) return false;
    if constexpr (Mut) {
      T copy = *p;
      if (!tree(copy)) return false;
      p = share(std::move(copy));
      return true;
    } else {
      return tree(*p);
    }
  }

  bool field(Ref<ExpressionPtr> p) { return shared<Expression>(p); }
  bool field(Ref<ConditionPtr> p) { return shared<Condition>(p); }
  bool field(Ref<std::vector<ExpressionPtr>> list) {
    bool changed = false;
    for (auto& p : list) changed |= shared<Expression>(p);
    return changed;
  }
  bool field(Ref<std::vector<ConditionPtr>> list) {
    bool changed = false;
    for (auto& p : list) changed |= shared<Condition>(p);
    return changed;
  }
  bool field(Ref<std::optional<std::vector<ExpressionPtr>>> list) {
    return list ? field(*list) : false;
  }
  bool field(Ref<std::optional<Expression::OrderBy>> order_by) {
    return order_by ? field(order_by->first) : false;
  }
  // Flags, texts, numbers and options hold no references.
  template <class T>
  bool field(T&) {
    return false;
  }

  // The expression-bearing members of a kind, in the declaration order of
  // every kind that has them.
  template <class K>
  bool members(K& k) {
    bool changed = false;
    if constexpr (requires { k.input; }) changed |= field(k.input);
    if constexpr (requires { k.left; }) changed |= field(k.left);
    if constexpr (requires { k.right; }) changed |= field(k.right);
    if constexpr (requires { k.first; }) changed |= field(k.first);
    if constexpr (requires { k.second; }) changed |= field(k.second);
    if constexpr (requires { k.third; }) changed |= field(k.third);
    if constexpr (requires { k.power; }) changed |= field(k.power);
    if constexpr (requires { k.len; }) changed |= field(k.len);
    if constexpr (requires { k.pattern; }) changed |= field(k.pattern);
    if constexpr (requires { k.value; }) changed |= field(k.value);
    if constexpr (requires { k.chars; }) changed |= field(k.chars);
    if constexpr (requires { k.prefix; }) changed |= field(k.prefix);
    if constexpr (requires { k.suffix; }) changed |= field(k.suffix);
    if constexpr (requires { k.expressions; }) changed |= field(k.expressions);
    if constexpr (requires { k.conditions; }) changed |= field(k.conditions);
    if constexpr (requires { k.condition; }) changed |= field(k.condition);
    if constexpr (requires { k.partition_by; }) changed |= field(k.partition_by);
    if constexpr (requires { k.order_by; }) changed |= field(k.order_by);
    return changed;
  }

  template <class K>
  bool node(K& k) {
    using Kind = std::remove_const_t<K>;
    if constexpr (std::is_same_v<Kind, PredicateValue>) {
      auto* column = k.template get_if<PredicateValue::Node>();
      return column != nullptr && ref(column->ref);
    } else if constexpr (std::is_same_v<Kind, Condition> || std::is_same_v<Kind, RuleSet>) {
      return tree(k);
    } else if constexpr (requires { k.variant(); }) {
      // MathFn, AggExpression, StringFn: one more closed set of kinds.
      return std::visit([&](auto& inner) { return members(inner); }, k.variant());
    } else {
      return members(k);
    }
  }

  Visitor& visitor_;
};

}  // namespace orvik::graph_detail
