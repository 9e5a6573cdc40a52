/*
 * Answers which node of a list, from a given front on, first bears a name: short lists are scanned
 * in place, longer ones get a name-to-position map that grows only over nodes appended since the
 * last lookup.
 */
#include "orvik/dsl/appended_names.hpp"

#include <utility>

namespace orvik::dsl {

// A copy starts empty, and its map is rebuilt by the next find.
AppendedNames& AppendedNames::operator=(const AppendedNames& other) noexcept {
  if (this != &other) clear();
  return *this;
}

AppendedNames::AppendedNames(AppendedNames&& other) noexcept
    : front_(other.front_), indexed_(other.indexed_), first_(std::move(other.first_)) {
  other.clear();
}

AppendedNames& AppendedNames::operator=(AppendedNames&& other) noexcept {
  if (this != &other) {
    front_ = other.front_;
    indexed_ = other.indexed_;
    first_ = std::move(other.first_);
    other.clear();
  }
  return *this;
}

void AppendedNames::clear() noexcept {
  front_ = 0;
  indexed_ = 0;
  first_.clear();
}

const Node* AppendedNames::find(const std::vector<Node>& nodes, std::size_t front,
                                const NodeName& name) {
  if (nodes.size() <= front + kReadInPlace) {
    for (std::size_t i = front; i < nodes.size(); ++i) {
      if (nodes[i].name == name) return &nodes[i];
    }
    return nullptr;
  }

  // Another front, or a list shorter than the index, is another list.
  if (front != front_ || indexed_ < front || indexed_ > nodes.size()) {
    clear();
    front_ = front;
    indexed_ = front;
  }
  // try_emplace keeps the earliest position of a repeated name, so the result matches the scan
  // above.
  for (; indexed_ < nodes.size(); ++indexed_) first_.try_emplace(nodes[indexed_].name, indexed_);
  auto it = first_.find(name);
  return it == first_.end() ? nullptr : &nodes[it->second];
}

}  // namespace orvik::dsl
