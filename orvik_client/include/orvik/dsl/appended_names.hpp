#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// Where the nodes appended to a list since its last build are, by name, so
// that finding a builder's node by name costs the same however long the list
// grows between builds (BuiltPrefix knows the finished front). As many
// appended nodes as a join's right side brings are read in place; more are
// indexed when a lookup first reaches them, and the index grows with the
// list.
//
// Like BuiltPrefix, the record belongs to the list it describes: its owner
// forgets it (`clear`) whenever a node past the finished front changes other
// than by appending, and a copy starts empty, so copying a builder costs no
// more than copying its nodes.
class AppendedNames {
 public:
  AppendedNames() = default;
  AppendedNames(const AppendedNames&) noexcept {}
  AppendedNames& operator=(const AppendedNames& other) noexcept;
  AppendedNames(AppendedNames&& other) noexcept;
  AppendedNames& operator=(AppendedNames&& other) noexcept;
  ~AppendedNames() = default;

  // The first of the nodes from position `front` on named `name`, or null.
  // The nodes before `front` are not looked at.
  const Node* find(const std::vector<Node>& nodes, std::size_t front, const NodeName& name);

  // Forgets everything: the next lookup indexes afresh.
  void clear() noexcept;

 private:
  // The most appended nodes read in place; past that the index takes over.
  static constexpr std::size_t kReadInPlace = 64;

  // The front the index was made for, and the end of what it holds: the
  // positions from `front_` up to `indexed_`.
  std::size_t front_ = 0;
  std::size_t indexed_ = 0;
  // The first position of each name there.
  std::unordered_map<NodeName, std::size_t> first_;
};

}  // namespace orvik::dsl
