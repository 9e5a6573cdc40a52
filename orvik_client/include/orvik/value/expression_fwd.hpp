#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvik {

// Expressions and conditions nest in each other to any depth. A parent owns
// its children through shared pointers to immutable values: copying a tree
// copies one level of pointers, copies stay independent because nothing is
// changed in place, and a change builds new nodes along its path
// (copy-on-write).
class Expression;
class Condition;

using ExpressionPtr = std::shared_ptr<const Expression>;
using ConditionPtr = std::shared_ptr<const Condition>;

// Moves a value into a new shared node. The node is allocated non-const, so
// code that holds its only reference may still update it in place.
template <class T>
std::shared_ptr<const T> share(T value) {
  return std::make_shared<T>(std::move(value));
}

namespace detail {

// Structural equality of children: the same node is equal without a look at
// its content; distinct nodes compare by value.
bool same(const ExpressionPtr& a, const ExpressionPtr& b);
bool same(const ConditionPtr& a, const ConditionPtr& b);

template <class T>
bool same(const std::vector<std::shared_ptr<const T>>& a,
          const std::vector<std::shared_ptr<const T>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace orvik
