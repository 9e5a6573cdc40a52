#pragma once

// The slots [lo, hi) of a node store (node_list.cpp) that one of its
// indexes covers. The range grows at either end as lookups reach the nodes
// of a list, since a list takes nodes at either end. An index holds a slot
// as its value less `shift` (modulo 2^64), so that moving the nodes to a
// store where they sit at other slots changes one number.

#include <cstddef>

namespace orvik::dsl {

// No slot: what a lookup that finds nothing gives.
inline constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

class SlotRange {
 public:
  std::size_t lo = 0;
  std::size_t hi = 0;

  bool covers(std::size_t begin, std::size_t end) const noexcept {
    return lo <= begin && end <= hi;
  }
  // Whether the range meets or touches [begin, end): it can grow to cover
  // that without taking in a slot outside both.
  bool reaches(std::size_t begin, std::size_t end) const noexcept {
    return lo < hi && lo <= end && begin <= hi;
  }

  // The entries hold for the same nodes at slots `by` higher.
  void move_by(std::size_t by) noexcept {
    shift_ += by;
    lo += by;
    hi += by;
  }

 protected:
  std::size_t held(std::size_t slot) const noexcept { return slot - shift_; }
  std::size_t slot(std::size_t held) const noexcept { return held + shift_; }

  std::size_t shift_ = 0;
};

// An index that takes in and lets go of one node at a time at either end of
// its range: `Index` adds the node at a slot (`add(slot, before,
// node_at)`) and forgets it (`forget(slot, front, node_at)`), where
// `node_at(slot)` is the store's node at a slot.
template <class Index>
class NodeSlotRange : public SlotRange {
 public:
  // Takes in the node before the range, or the one after it, growing the
  // range by one slot.
  template <class NodeAt>
  void add_front(const NodeAt& node_at) {
    self().add(lo - 1, true, node_at);
    --lo;
  }
  template <class NodeAt>
  void add_back(const NodeAt& node_at) {
    self().add(hi, false, node_at);
    ++hi;
  }
  // Lets go of the range's last slot, or its first.
  template <class NodeAt>
  void forget_back(const NodeAt& node_at) {
    --hi;
    self().forget(hi, false, node_at);
  }
  template <class NodeAt>
  void forget_front(const NodeAt& node_at) {
    self().forget(lo, true, node_at);
    ++lo;
  }

 private:
  Index& self() noexcept { return static_cast<Index&>(*this); }
};

}  // namespace orvik::dsl
