#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "orvik/value/expression_fwd.hpp"

namespace orvik {
class StringFn;
class MathFn;
class AggExpression;
class Condition;
struct RuleSet;
}  // namespace orvik

namespace orvik::detail {

// Destroying a tree must not recurse once per level: a chain of a million
// nested operators would overflow the stack. A node being destroyed hands
// the children it alone owns to the sink of the outermost destruction on
// this thread, which releases them one at a time; each of them hands over
// its own children in turn. Shared children are left alone: releasing them
// only lowers their count.
class ChildSink {
 public:
  void take(ExpressionPtr& child) {
    if (child != nullptr && child.use_count() == 1) expressions_.push_back(std::move(child));
  }
  void take(ConditionPtr& child) {
    if (child != nullptr && child.use_count() == 1) conditions_.push_back(std::move(child));
  }
  template <class T>
  void take(std::vector<std::shared_ptr<const T>>& children) {
    for (auto& child : children) take(child);
  }
  template <class T>
  void take(std::optional<T>& child) {
    if (child) take(*child);
  }

  // Releases everything taken, including what the released nodes hand over.
  void drain() noexcept;

 private:
  std::vector<ExpressionPtr> expressions_;
  std::vector<ConditionPtr> conditions_;
};

ChildSink*& current_child_sink() noexcept;

// Hand the children of a value held inside a node being destroyed to `sink`.
void release_children(StringFn& fn, ChildSink& sink);
void release_children(MathFn& fn, ChildSink& sink);
void release_children(AggExpression& agg, ChildSink& sink);
void release_children(Condition& condition, ChildSink& sink);
void release_children(RuleSet& rule_set, ChildSink& sink);

// Called by the destructor of a tree node: `release_children(sink)` moves the
// node's children into the sink.
template <class F>
void tear_down(F&& release_children) noexcept {
  ChildSink*& current = current_child_sink();
  if (current != nullptr) {
    release_children(*current);
    return;
  }
  ChildSink sink;
  current = &sink;
  release_children(sink);
  sink.drain();
  current = nullptr;
}

}  // namespace orvik::detail
