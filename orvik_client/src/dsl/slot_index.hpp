#pragma once

// A node store's index of its nodes by name (node_list.cpp).

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "slot_range.hpp"

namespace orvik::dsl {

// The first slot of each key among the slots [lo, hi) of a store, and the
// other slots of a key that several nodes have (seldom any). The range grows
// at either end: a slot taken in before the others is its key's first.
template <class Key>
class SlotIndex : public SlotRange {
 public:
  void add_back(const Key& key) {
    insert(key, hi);
    ++hi;
  }
  void add_front(const Key& key) {
    insert(key, lo - 1);
    --lo;
  }

  // Takes `slot`, of the key `key`, in (a slot the range covers whose entry
  // was forgotten, or one it grows by).
  void insert(const Key& key, std::size_t slot) {
    const std::size_t kept = held(slot);
    auto [it, inserted] = first_.try_emplace(key, kept);
    if (inserted) return;
    std::vector<std::size_t>& others = later_[key];
    if (slot < this->slot(it->second)) {
      // Ahead of the others, the slot is its key's first.
      others.push_back(it->second);
      it->second = kept;
    } else {
      others.push_back(kept);
    }
  }

  // Takes `slot`, of the key `key`, out of the entries.
  void forget(const Key& key, std::size_t slot) {
    auto it = first_.find(key);
    if (it == first_.end()) return;
    const std::size_t kept = held(slot);
    auto others = later_.find(key);
    if (it->second != kept) {
      if (others == later_.end()) return;
      std::vector<std::size_t>& slots = others->second;
      slots.erase(std::remove(slots.begin(), slots.end(), kept), slots.end());
      if (slots.empty()) later_.erase(others);
      return;
    }
    if (others == later_.end()) {
      first_.erase(it);
      return;
    }
    std::vector<std::size_t>& slots = others->second;
    auto least = std::min_element(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) {
      return this->slot(a) < this->slot(b);
    });
    it->second = *least;
    slots.erase(least);
    if (slots.empty()) later_.erase(others);
  }

  // The first slot of `key` among [begin, end), or kNoSlot. The range must
  // cover the slots asked about.
  std::size_t find(const Key& key, std::size_t begin, std::size_t end) const {
    auto it = first_.find(key);
    if (it == first_.end()) return kNoSlot;
    const std::size_t first = slot(it->second);
    if (first >= begin) return first < end ? first : kNoSlot;
    auto others = later_.find(key);
    if (others == later_.end()) return kNoSlot;
    std::size_t found = kNoSlot;
    for (std::size_t kept : others->second) {
      const std::size_t other = slot(kept);
      if (other >= begin && other < end && other < found) found = other;
    }
    return found;
  }

  // Forgets every entry; the range starts again, empty, at `slot`.
  void reset(std::size_t slot) {
    // Clearing goes over every bucket: an index emptied by forgetting its
    // entries one by one skips it.
    if (!first_.empty()) first_.clear();
    if (!later_.empty()) later_.clear();
    lo = hi = slot;
  }

 private:
  std::unordered_map<Key, std::size_t> first_;
  std::unordered_map<Key, std::vector<std::size_t>> later_;
};

}  // namespace orvik::dsl
