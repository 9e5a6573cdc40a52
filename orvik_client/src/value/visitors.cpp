#include "orvik/value/visitors.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvik/support/stack.hpp"

namespace orvik {
namespace {

template <class T, class... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

template <class>
[[maybe_unused]] constexpr bool kNoSlotRule = false;

// The one statement of the walk order. Calls `f` on every child slot of one
// node (an ExpressionPtr or ConditionPtr) and on every column reference the
// node holds itself, in walk order. `K` is const for reading walks and
// mutable for changing ones; nested kinds held by value (a Condition inside
// an Expression, the function kinds, a RuleSet) belong to their node.
template <class K, class F>
void for_each_slot(K& k, F&& f) {
  using T = std::remove_const_t<K>;
  auto each = [&](auto& list) {
    for (auto& child : list) f(child);
  };
  if constexpr (is_one_of<T, Expression, Condition, MathFn, AggExpression, StringFn, Aggregation>) {
    std::visit([&](auto& kind) { for_each_slot(kind, f); }, k.variant());
  } else if constexpr (std::is_same_v<T, PredicateValue>) {
    if (auto* column = k.template get_if<PredicateValue::Node>()) f(column->ref);
  } else if constexpr (is_one_of<T, Expression::StringConcat, Expression::Coalesce>) {
    each(k.expressions);
  } else if constexpr (std::is_same_v<T, Expression::BinaryExpression>) {
    f(k.left);
    f(k.right);
  } else if constexpr (std::is_same_v<T, Expression::Over>) {
    f(k.input);
    if (k.partition_by) each(*k.partition_by);
    if (k.order_by) each(k.order_by->first);
  } else if constexpr (std::is_same_v<T, RuleSet>) {
    for (auto& rule : k.rules) {
      f(rule.condition);
      f(rule.on_match);
    }
    f(k.default_value);
  } else if constexpr (std::is_same_v<T, MathFn::Pow>) {
    f(k.input);
    f(k.power);
  } else if constexpr (std::is_same_v<T, StringFn::Zfill>) {
    f(k.input);
    f(k.len);
  } else if constexpr (std::is_same_v<T, StringFn::ReplaceN>) {
    f(k.input);
    f(k.pattern);
    f(k.value);
  } else if constexpr (is_one_of<T, StringFn::StripChars, StringFn::StripCharsEnd,
                                 StringFn::StripCharsStart>) {
    f(k.input);
    f(k.chars);
  } else if constexpr (std::is_same_v<T, StringFn::StripPrefix>) {
    f(k.input);
    f(k.prefix);
  } else if constexpr (std::is_same_v<T, StringFn::StripSuffix>) {
    f(k.input);
    f(k.suffix);
  } else if constexpr (is_one_of<T, Condition::Equals, Condition::Less, Condition::LessOrEqual,
                                 Condition::Greater, Condition::GreaterOrEqual>) {
    f(k.left);
    f(k.right);
  } else if constexpr (std::is_same_v<T, Condition::Between>) {
    f(k.first);
    f(k.second);
    f(k.third);
  } else if constexpr (is_one_of<T, Condition::And, Condition::Or>) {
    each(k.conditions);
  } else if constexpr (std::is_same_v<T, Condition::Not>) {
    f(k.condition);
  } else if constexpr (is_one_of<T, Aggregation::WeightedSum, Aggregation::WeightedAvg,
                                 Aggregation::WeightedMedian>) {
    f(k.value);
    f(k.weight);
  } else if constexpr (is_one_of<T, Aggregation::Sum, Aggregation::Avg, Aggregation::Median,
                                 Aggregation::Unique>) {
    f(k.column);
  } else if constexpr (is_one_of<T, Expression::RowNumber, AggExpression::Len, Condition::True,
                                 Condition::False>) {
    // Nothing to visit.
  } else if constexpr (is_one_of<T, Expression::Null, Expression::Round, Expression::Sort,
                                 MathFn::Abs, MathFn::NaturalLog, MathFn::Exp, MathFn::Log,
                                 MathFn::Sqrt, MathFn::Sin, MathFn::Cos, MathFn::Tan,
                                 MathFn::ArcSin, MathFn::ArcCos, MathFn::ArcTan, MathFn::Rank,
                                 AggExpression::Min, AggExpression::Max, AggExpression::First,
                                 AggExpression::Last, AggExpression::Sum, AggExpression::Product,
                                 AggExpression::Count, AggExpression::Mean, AggExpression::Median,
                                 AggExpression::StandardDeviation, AggExpression::Variance,
                                 AggExpression::NUnique, StringFn::Uppercase, StringFn::Lowercase,
                                 Condition::StartsWith, Condition::EndsWith, Condition::Contains,
                                 Condition::IsEmpty>) {
    f(k.input);
  } else {
    static_assert(kNoSlotRule<T>, "every kind states where its references are");
  }
}

// The reading walk: every node is only looked at.
class ReadWalk {
 public:
  explicit ReadWalk(ValueNodeRefVisitorImmutable& visitor) : visitor_(visitor) {}

  template <class Node>
  void node(const Node& n) {
    for_each_slot(n, *this);
  }

  void operator()(const ValueNodeRef& ref) { visitor_.visit_value_node_refs(ref); }
  template <class Node>
  void operator()(const std::shared_ptr<const Node>& child) {
    if (child != nullptr) with_stack([&] { node(*child); });
  }

 private:
  ValueNodeRefVisitorImmutable& visitor_;
};

// The changing walk. A node is exclusive when the walked value alone reaches
// it: the holder itself, and every child whose pointer is the only one to it
// inside an exclusive node. Exclusive nodes are changed in place. A shared
// node is only read until a reference below it changes; then a shallow copy
// of it, holding the changed child, takes its place in the parent, which is
// exclusive or itself copied the same way.
//
// Nodes are allocated non-const (see `share`), so changing an exclusive one
// through its pointer to const is sound.
class WriteWalk {
 public:
  explicit WriteWalk(ValueNodeRefVisitor& visitor) : visitor_(visitor) {}

  template <class Node>
  void exclusive(Node& n) {
    for_each_slot(n, *this);
  }

  // A slot of an exclusive node.
  void operator()(ValueNodeRef& ref) { visitor_.visit_value_node_refs_mut(ref); }
  template <class Node>
  void operator()(std::shared_ptr<const Node>& child) {
    if (child == nullptr) return;
    with_stack([&] {
      if (child.use_count() == 1) {
        exclusive(const_cast<Node&>(*child));
      } else if (std::shared_ptr<const Node> changed = rewrite_shared(*child)) {
        child = std::move(changed);
      }
    });
  }

 private:
  // A changed copy of the shared node `n`, or null when nothing below it
  // changed.
  template <class Node>
  std::shared_ptr<const Node> rewrite_shared(const Node& n) {
    std::shared_ptr<Node> copy;
    std::size_t changed_at = 0;
    std::optional<ValueNodeRef> changed_ref;
    std::shared_ptr<const void> changed_child;
    std::size_t index = 0;
    for_each_slot(n, [&](const auto& slot) {
      if (copy != nullptr) return;
      using Slot = std::remove_cvref_t<decltype(slot)>;
      if constexpr (std::is_same_v<Slot, ValueNodeRef>) {
        ValueNodeRef ref = slot;
        visitor_.visit_value_node_refs_mut(ref);
        if (!(ref == slot)) changed_ref = std::move(ref);
      } else if (slot != nullptr) {
        with_stack([&] { changed_child = rewrite_shared(*slot); });
      }
      if (changed_ref || changed_child) {
        copy = std::make_shared<Node>(n);
        changed_at = index;
      }
      ++index;
    });
    if (copy == nullptr) return nullptr;
    // The copy is exclusive; its children are still shared with `n`, so the
    // slots after the changed one keep being copied on write.
    index = 0;
    for_each_slot(*copy, [&](auto& slot) {
      using Slot = std::remove_cvref_t<decltype(slot)>;
      if (index > changed_at) {
        (*this)(slot);
      } else if (index == changed_at) {
        if constexpr (std::is_same_v<Slot, ValueNodeRef>) {
          slot = std::move(*changed_ref);
        } else {
          slot =
              std::static_pointer_cast<const typename Slot::element_type>(std::move(changed_child));
        }
      }
      ++index;
    });
    return copy;
  }

  ValueNodeRefVisitor& visitor_;
};

}  // namespace

void visit_value_node_refs(const Expression& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const Condition& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const RuleSet& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const StringFn& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const MathFn& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const AggExpression& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const Aggregation& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}.node(value);
}
void visit_value_node_refs(const ExpressionPtr& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}(value);
}
void visit_value_node_refs(const ConditionPtr& value, ValueNodeRefVisitorImmutable& visitor) {
  ReadWalk{visitor}(value);
}

void visit_value_node_refs_mut(Expression& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(Condition& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(RuleSet& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(StringFn& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(MathFn& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(AggExpression& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(Aggregation& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}.exclusive(value);
}
void visit_value_node_refs_mut(ExpressionPtr& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}(value);
}
void visit_value_node_refs_mut(ConditionPtr& value, ValueNodeRefVisitor& visitor) {
  WriteWalk{visitor}(value);
}

}  // namespace orvik
