/*
 * Walks each node spec kind and hands every column reference it holds to a visitor, in a read-only
 * form over const specs and a changing form over mutable ones. One templated walk, SpecWalk, is
 * visited over the NodeSpec variant. Plain reference lists go straight to the visitor, while
 * expressions, conditions and rule sets go through the value language's own walk functions. The
 * visit_node_refs entry points set naming_only, so that a Table's operations pass their references
 * through a filter that drops those for which reads_own_column holds.
 */
#include "orvik/graph/node_refs.hpp"

#include <type_traits>

namespace orvik {
namespace {

// Hands `inner` the references that name a node, of those handed to it.
class NodeNamingRefs final : public ValueNodeRefVisitor {
 public:
  explicit NodeNamingRefs(ValueNodeRefVisitor& inner) : inner_(inner) {}
  void visit_value_node_refs_mut(ValueNodeRef& ref) override {
    // Only references for which reads_own_column is false reach the inner visitor; inner_ is held
    // by reference, so the wrapper must not outlive it.
    if (!reads_own_column(ref)) inner_.visit_value_node_refs_mut(ref);
  }

 private:
  ValueNodeRefVisitor& inner_;
};

class NodeNamingRefsImmutable final : public ValueNodeRefVisitorImmutable {
 public:
  explicit NodeNamingRefsImmutable(ValueNodeRefVisitorImmutable& inner) : inner_(inner) {}
  void visit_value_node_refs(const ValueNodeRef& ref) override {
    if (!reads_own_column(ref)) inner_.visit_value_node_refs(ref);
  }

 private:
  ValueNodeRefVisitorImmutable& inner_;
};

// One walk serves both visitor kinds: the specs are const for the read-only
// visitor and mutable for the changing one. With `naming_only`, a table's
// operations hand over only the references that name a node.
template <bool Mut>
struct SpecWalk {
  using Visitor = std::conditional_t<Mut, ValueNodeRefVisitor, ValueNodeRefVisitorImmutable>;
  Visitor& visitor;
  bool naming_only = false;

  template <class R>
  void ref(R& r) {
    if constexpr (Mut) {
      visitor.visit_value_node_refs_mut(r);
    } else {
      visitor.visit_value_node_refs(r);
    }
  }
  template <class Refs>
  void refs(Refs& list) {
    for (auto& r : list) ref(r);
  }
  // Expressions, conditions, rule sets and aggregations: the value
  // language's own walks.
  template <class Tree>
  void tree(Tree& t) {
    if constexpr (Mut) {
      visit_value_node_refs_mut(t, visitor);
    } else {
      visit_value_node_refs(t, visitor);
    }
  }

  template <class T>
  void operator()(T& spec) {
    using Kind = std::remove_const_t<T>;
    // The if constexpr chain picks a branch at compile time for each variant member; a kind that
    // matches no branch hands over nothing.
    if constexpr (std::is_same_v<Kind, DerivedNode>) {
      tree(spec.rule_set);
    } else if constexpr (std::is_same_v<Kind, Join>) {
      for (auto& [left, right] : spec.join_on) {
        tree(left);
        tree(right);
      }
    } else if constexpr (std::is_same_v<Kind, Fork>) {
      refs(spec.value_nodes);
    } else if constexpr (std::is_same_v<Kind, GroupBy>) {
      refs(spec.attributes);
      for (auto& a : spec.value_nodes) tree(a);
      tree(spec.filter);
    } else if constexpr (std::is_same_v<Kind, Table>) {
      // The value_nodes list goes to the unfiltered visitor even under naming_only; only the
      // operations below are filtered.
      refs(spec.value_nodes);
      if (naming_only) {
        // The nested walk has naming_only false and the filtering wrapper as its visitor, so every
        // reference inside an operation's expressions is checked with reads_own_column first.
        std::conditional_t<Mut, NodeNamingRefs, NodeNamingRefsImmutable> naming(visitor);
        SpecWalk<Mut> operations{naming};
        for (auto& operation : spec.table_operations) operations.table_operation(operation);
      } else {
        for (auto& operation : spec.table_operations) table_operation(operation);
      }
    } else if constexpr (std::is_same_v<Kind, Unpivot>) {
      refs(spec.retained_columns);
      for (auto& mapping : spec.column_mappings) {
        std::visit(
            [&](auto& source) {
              // A mapping source that has potential_sources hands over that list; any other
              // alternative hands over its single column reference.
              if constexpr (requires { source.potential_sources; }) {
                refs(source.potential_sources);
              } else {
                ref(source.column);
              }
            },
            mapping.source);
      }
    } else if constexpr (std::is_same_v<Kind, GenericSpecBox>) {
      // The const-ness of T, not Mut, picks the boxed spec's method; under the read-only walk T is
      // const GenericSpecBox.
      if constexpr (std::is_const_v<T>) {
        spec->visit_value_node_refs(visitor);
      } else {
        spec->visit_value_node_refs_mut(visitor);
      }
    }
    // Source columns and Union hold no column references.
  }

  template <class Operation>
  void table_operation(Operation& operation) {
    std::visit(
        [&](auto& op) {
          using Op = std::remove_const_t<std::remove_reference_t<decltype(op)>>;
          // Operations other than Sort, Filter, Select and WithColumns hand over nothing.
          if constexpr (std::is_same_v<Op, table_op::Sort>) {
            for (auto& key : op.keys) tree(key.by);
          } else if constexpr (std::is_same_v<Op, table_op::Filter>) {
            tree(op.condition);
          } else if constexpr (std::is_same_v<Op, table_op::Select> ||
                               std::is_same_v<Op, table_op::WithColumns>) {
            // Only the second element of each column pair is walked, as an expression tree.
            for (auto& column : op.columns) tree(column.second);
          }
        },
        operation);
  }
};

}  // namespace

bool reads_own_column(const ValueNodeRef& ref) noexcept {
  // For example, node "price" with column "price" gives true, as does an empty node; node "orders"
  // with column "price" gives false.
  return ref.node.empty() || ref.node.view() == ref.column.view();
}

void visit_value_node_refs(const NodeSpec& spec, ValueNodeRefVisitorImmutable& visitor) {
  std::visit(SpecWalk<false>{visitor}, spec);
}

void visit_value_node_refs_mut(NodeSpec& spec, ValueNodeRefVisitor& visitor) {
  std::visit(SpecWalk<true>{visitor}, spec);
}

void visit_value_node_refs(const Table& table, ValueNodeRefVisitorImmutable& visitor) {
  SpecWalk<false>{visitor}(table);
}

void visit_value_node_refs_mut(Table& table, ValueNodeRefVisitor& visitor) {
  SpecWalk<true>{visitor}(table);
}

// The second initializer, true, sets naming_only; it is the only difference from the matching
// visit_value_node_refs entry points.
void visit_node_refs(const NodeSpec& spec, ValueNodeRefVisitorImmutable& visitor) {
  std::visit(SpecWalk<false>{visitor, true}, spec);
}

void visit_node_refs_mut(NodeSpec& spec, ValueNodeRefVisitor& visitor) {
  std::visit(SpecWalk<true>{visitor, true}, spec);
}

void visit_node_refs(const Table& table, ValueNodeRefVisitorImmutable& visitor) {
  SpecWalk<false>{visitor, true}(table);
}

void visit_node_refs_mut(Table& table, ValueNodeRefVisitor& visitor) {
  SpecWalk<true>{visitor, true}(table);
}

void visit_value_node_refs(const TableOperation& operation, ValueNodeRefVisitorImmutable& visitor) {
  SpecWalk<false>{visitor}.table_operation(operation);
}

void visit_value_node_refs_mut(TableOperation& operation, ValueNodeRefVisitor& visitor) {
  SpecWalk<true>{visitor}.table_operation(operation);
}

}  // namespace orvik
