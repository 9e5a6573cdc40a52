#pragma once

// A node store's index of who reads whom (node_list.cpp): for each node name,
// the slots of the nodes among [lo, hi) whose spec refers to it, through a
// column reference's node part or a name (a join's sides, a union's inputs,
// a derived node's dependencies). The range grows at either end as lookups
// reach the nodes of a list, as the name index does.

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"
#include "slot_range.hpp"

namespace orvik::dsl {

// Hands `f` each name by which `node` refers to another node (perhaps twice).
template <class F>
void for_each_name_read(const Node& node, F&& f) {
  auto refs = visitor_fn([&](const ValueNodeRef& ref) { f(ref.node); });
  visit_node_refs(node.spec, refs);
  visit_node_names(node.spec, [&](const NodeName& name) { f(name); });
}

class ReaderIndex : public NodeSlotRange<ReaderIndex> {
 public:
  // Forgets every entry; the range starts again, empty, at `slot`.
  void reset(std::size_t slot) {
    if (!by_name_.empty()) by_name_.clear();
    lo = hi = slot;
  }

  // Takes the node at `at`, which the range covers, in again after an edit
  // changed it (its entries forgotten first, by `forget_at`).
  template <class NodeAt>
  void insert_at(std::size_t at, const NodeAt& node_at) {
    const std::size_t kept = held(at);
    for_each_name_read(node_at(at), [&](const NodeName& name) {
      Readers& readers = by_name_[name];
      const std::size_t* place = place_of(readers, at);
      if (place == readers.end() || *place != kept) readers.insert(place, kept);
    });
  }
  // Lets go of the node at `at`, which the range covers, anywhere in it.
  template <class NodeAt>
  void forget_at(std::size_t at, const NodeAt& node_at) {
    const std::size_t kept = held(at);
    for_each_name_read(node_at(at), [&](const NodeName& name) {
      auto it = by_name_.find(name);
      if (it == by_name_.end()) return;
      Readers& readers = it->second;
      const std::size_t* place = place_of(readers, at);
      if (place != readers.end() && *place == kept) readers.erase(place);
      if (readers.count() == 0) by_name_.erase(it);
    });
  }

  // Calls `f(slot)` for each slot among [begin, end), ascending, of a node
  // that refers to `name`. The range must cover the slots asked about.
  template <class F>
  void for_each(const NodeName& name, std::size_t begin, std::size_t end, F&& f) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return;
    const Readers& readers = it->second;
    for (const std::size_t* from = place_of(readers, begin);
         from != readers.end() && slot(*from) < end; ++from) {
      f(slot(*from));
    }
  }

 private:
  // Held slots, ascending: one in place (most names are read by one node),
  // more in a vector used from both ends (its first `skip_` free), so that
  // a range growing at the front moves each O(1) times, amortized.
  class Readers {
   public:
    std::size_t count() const noexcept { return count_; }
    std::size_t front() const noexcept { return *begin(); }
    std::size_t back() const noexcept { return *(end() - 1); }
    const std::size_t* begin() const noexcept { return count_ <= 1 ? &one_ : many_.data() + skip_; }
    const std::size_t* end() const noexcept { return begin() + count_; }
    void push_back(std::size_t kept) { insert(end(), kept); }
    void push_front(std::size_t kept) {
      if (count_ >= 2 && skip_ == 0) {
        const std::size_t room = count_;
        many_.insert(many_.begin(), room, 0);
        skip_ = room;
      }
      if (count_ >= 2) {
        many_[--skip_] = kept;
        ++count_;
        return;
      }
      insert(begin(), kept);
    }
    void pop_back() noexcept { erase(end() - 1); }
    void pop_front() noexcept {
      if (count_ > 2) {
        ++skip_;
        --count_;
        return;
      }
      erase(begin());
    }
    // Takes `kept` in before `at` (one of `begin()` to `end()`).
    void insert(const std::size_t* at, std::size_t kept) {
      const std::size_t index = static_cast<std::size_t>(at - begin());
      if (count_ == 0) {
        one_ = kept;
      } else if (count_ == 1) {
        many_.assign({one_, one_});
        many_[index] = kept;
        skip_ = 0;
      } else {
        many_.insert(many_.begin() + static_cast<std::ptrdiff_t>(skip_ + index), kept);
      }
      ++count_;
    }
    void erase(const std::size_t* at) noexcept {
      const std::size_t index = static_cast<std::size_t>(at - begin());
      if (count_ == 2) {
        one_ = many_[skip_ + 1 - index];
        many_.clear();
        skip_ = 0;
      } else if (count_ > 2) {
        many_.erase(many_.begin() + static_cast<std::ptrdiff_t>(skip_ + index));
      }
      --count_;
    }

   private:
    std::size_t one_ = 0;
    std::size_t count_ = 0;
    std::size_t skip_ = 0;
    std::vector<std::size_t> many_;
  };

  friend class NodeSlotRange<ReaderIndex>;

  // The first of `readers` at `at` or after it.
  const std::size_t* place_of(const Readers& readers, std::size_t at) const {
    return std::partition_point(readers.begin(), readers.end(),
                                [&](std::size_t kept) { return slot(kept) < at; });
  }

  // The node at `at`, before the range (`before`) or after it.
  template <class NodeAt>
  void add(std::size_t at, bool before, const NodeAt& node_at) {
    const std::size_t kept = held(at);
    for_each_name_read(node_at(at), [&](const NodeName& name) {
      Readers& readers = by_name_[name];
      if (readers.count() > 0 && (before ? readers.front() : readers.back()) == kept) return;
      if (before) {
        readers.push_front(kept);
      } else {
        readers.push_back(kept);
      }
    });
  }
  // `at` is the first slot of the range (`front`) or its last, so it is the
  // first (last) of each name it reads.
  template <class NodeAt>
  void forget(std::size_t at, bool front, const NodeAt& node_at) {
    const std::size_t kept = held(at);
    for_each_name_read(node_at(at), [&](const NodeName& name) {
      auto it = by_name_.find(name);
      if (it == by_name_.end()) return;
      Readers& readers = it->second;
      if (front && readers.front() == kept) {
        readers.pop_front();
      } else if (!front && readers.back() == kept) {
        readers.pop_back();
      }
      if (readers.count() == 0) by_name_.erase(it);
    });
  }

  std::unordered_map<NodeName, Readers> by_name_;
};

}  // namespace orvik::dsl
