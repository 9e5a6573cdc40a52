#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// What finishing a node list learnt about it, so that finishing the list
// again after nodes were appended treats only the appended ones. A builder
// that grows by joins is finished once per join; going over every node each
// time would make a chain of n joins cost O(n^2).
//
// Finishing drops each node whose name repeats an earlier one, then merges
// source columns reading the same column of the same data view into the
// first of them, re-pointing references to the merged ones. A finished list
// has unique names and unique source-column keys, so finishing it again
// changes nothing: with the appended nodes, the earlier ones all stay, and a
// reference among them changes only if it names an appended node that is
// merged away. Such a reference names a node that the finished list did not
// have; those names are remembered, so the earlier nodes are walked again
// only when one of them is merged away (each such walk is O(list), the
// worst case: every finish merging away a node that an earlier node named
// in advance).
//
// The record belongs to the list it describes. A copy starts empty, so that
// copying a builder costs no more than copying its nodes (the copy's first
// finish goes over all of them); a move carries the record along and leaves
// the source empty.
class BuiltPrefix {
 public:
  BuiltPrefix() = default;
  BuiltPrefix(const BuiltPrefix&) noexcept {}
  BuiltPrefix& operator=(const BuiltPrefix& other) noexcept;
  BuiltPrefix(BuiltPrefix&& other) noexcept;
  BuiltPrefix& operator=(BuiltPrefix&& other) noexcept;
  ~BuiltPrefix() = default;

  // How many nodes at the front of the list are finished.
  std::size_t size() const noexcept { return count_; }

  // Finishes `nodes` in place. Its first `size()` nodes must be the list
  // this record describes, unchanged; afterwards the record describes all
  // of `nodes`.
  void finish(std::vector<Node>& nodes);

  // Forgets everything: the next finish goes over the whole list.
  void clear() noexcept;

 private:
  std::size_t count_ = 0;
  // The names of the finished nodes.
  std::unordered_set<NodeName> names_;
  // The finished source column of each (column, data view).
  std::unordered_map<SourceColumnKey, NodeName> first_of_key_;
  // Node parts of references among the finished nodes that no finished node
  // bears.
  std::unordered_set<NodeName> unresolved_;
};

}  // namespace orvik::dsl
