#pragma once

// A node store's index of its sources (node_list.cpp), for the questions a
// meeting asks about the run of slots [begin, end) that one list of the
// store sees: of its SQL and GraphQL sources, the two of query_readings.hpp;
// of any source, whether one reads the same. Lists sharing a store
// see different runs of it, and a list takes nodes at either end, so each
// reading keeps all of its slots, in order: a reading counts for a list
// when one of its slots falls in the list's run. A list that sees the
// whole range the index covers (the common case) finds its answer in O(1)
// expected, comparing at most two readings of a column; one that sees part
// of it looks further.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "orvik/dsl/query_readings.hpp"
#include "orvik/dsl/source_table.hpp"
#include "orvik/graph/node.hpp"
#include "slot_range.hpp"

namespace orvik::dsl {

class QuerySlots : public NodeSlotRange<QuerySlots> {
 public:
  // A source asked about, in each store a list's runs lie in: its hashes
  // worked out once, as first needed.
  class Asked {
   public:
    explicit Asked(const Node& source) noexcept : source(source) {}
    Asked(const Asked&) = delete;
    Asked& operator=(const Asked&) = delete;

    std::size_t pick() const {
      if (!pick_) pick_ = picks_hash(source);
      return *pick_;
    }
    std::size_t reading() const {
      if (!reading_) reading_ = reads_hash(source, pick());
      return *reading_;
    }
    // The hash of the column `text` of its data view (one text per Asked).
    std::size_t column(const detail::SharedText& text) const {
      if (!column_) column_ = query_column_hash(text, source);
      return *column_;
    }

    const Node& source;

   private:
    mutable std::optional<std::size_t> pick_;
    mutable std::optional<std::size_t> reading_;
    mutable std::optional<std::size_t> column_;
  };

  // Forgets every entry; the range starts again, empty, at `slot`.
  void reset(std::size_t slot) {
    by_reading_.clear();
    by_column_.clear();
    by_pick_.clear();
    runs_.clear();
    free_.clear();
    lo = hi = slot;
  }

  // Takes the node at `at`, which the range covers, in again after an edit
  // changed it (its entries forgotten first, by `forget_at`).
  template <class NodeAt>
  void insert_at(std::size_t at, const NodeAt& node_at) {
    const Node& node = node_at(at);
    if (!is_source_column(node)) return;
    if (const std::size_t* run = run_of(node, reads_hash(node), node_at)) {
      runs_[*run].insert(held(at), [&](std::size_t a, std::size_t b) { return slot(a) < slot(b); });
      return;
    }
    add(at, false, node_at);
  }
  // Lets go of the node at `at`, which the range covers, anywhere in it.
  template <class NodeAt>
  void forget_at(std::size_t at, const NodeAt& node_at) {
    forget_with(at, node_at, [&](Run& run) { run.erase(held(at)); });
  }

  // Whether a source among the slots [begin, end) reads `column` (null: the
  // column of `source`) of the data view of the query source `source`
  // otherwise than `source` would under that name.
  template <class NodeAt>
  bool reads_otherwise(const Asked& asked, const ColumnName* column, std::size_t begin,
                       std::size_t end, const NodeAt& node_at) const {
    if (by_column_.empty()) return false;
    const Node& source = asked.source;
    const detail::SharedText& text =
        column != nullptr ? column->shared_text() : source_column_text(source);
    // One reading at most picks what `source` picks, so among readings seen
    // whole the second one looked at answers.
    return by_column_.find(asked.column(text), [&](std::size_t run) {
      const Node& held = node_at(slot(runs_[run].front()));
      return reads_column(held, text, source) && !picks_the_same(held, source) &&
             first_in(runs_[run], begin, end) != kNoSlot;
    }) != nullptr;
  }

  // The first slot among [begin, end) of a source that reads what the
  // source `source` reads (`reads_the_same`), or kNoSlot.
  template <class NodeAt>
  std::size_t reading_same(const Asked& asked, std::size_t begin, std::size_t end,
                           const NodeAt& node_at) const {
    if (by_reading_.empty()) return kNoSlot;
    const std::size_t* run = run_of(asked.source, asked.reading(), node_at);
    return run == nullptr ? kNoSlot : first_in(runs_[*run], begin, end);
  }

  // The first slot among [begin, end) of a source that picks what the query
  // source `source` picks (`picks_the_same`), under any column name, or
  // kNoSlot.
  template <class NodeAt>
  std::size_t reading_alike(const Asked& asked, std::size_t begin, std::size_t end,
                            const NodeAt& node_at) const {
    std::size_t found = kNoSlot;
    if (by_pick_.empty()) return found;
    const Node& source = asked.source;
    // Each column it is read under is a reading of its own.
    by_pick_.find(asked.pick(), [&](std::size_t run) {
      if (picks_the_same(node_at(slot(runs_[run].front())), source)) {
        found = std::min(found, first_in(runs_[run], begin, end));
      }
      return false;
    });
    return found;
  }

  // Calls `f(slot)` for each slot among [begin, end) of a source that a
  // meeting holding it against the source `source` could tie to it: one
  // reading the same, and, of an SQL or GraphQL `source`, one picking the
  // same or reading the same column of its data view (a slot perhaps more
  // than once).
  template <class NodeAt, class F>
  void for_each_meeting(const Asked& asked, std::size_t begin, std::size_t end,
                        const NodeAt& node_at, F&& f) const {
    const Node& source = asked.source;
    const auto each_slot = [&](const Run& run) {
      std::size_t first = first_in(run, begin, end);
      if (first == kNoSlot) return;
      f(first);
      if (run.size() == 1) return;
      for (const std::size_t* kept = run.rest(); kept != run.rest_end(); ++kept) {
        const std::size_t other = slot(*kept);
        if (other > first && other < end) f(other);
      }
    };
    // Every run is found by its reading: with none, there is nothing to meet.
    if (by_reading_.empty()) return;
    if (const std::size_t* run = run_of(source, asked.reading(), node_at)) {
      each_slot(runs_[*run]);
    }
    if (!is_query_source(source) || by_pick_.empty()) return;
    by_pick_.find(asked.pick(), [&](std::size_t run) {
      if (picks_the_same(node_at(slot(runs_[run].front())), source)) each_slot(runs_[run]);
      return false;
    });
    const detail::SharedText& text = source_column_text(source);
    by_column_.find(asked.column(text), [&](std::size_t run) {
      if (reads_column(node_at(slot(runs_[run].front())), text, source)) each_slot(runs_[run]);
      return false;
    });
  }

 private:
  // The slots of one reading, ascending, held less the shift: one in place,
  // more in a vector used from both ends (its first `skip_` are free).
  class Run {
   public:
    explicit Run(std::size_t held) : one_(held) {}

    std::size_t size() const noexcept { return count_; }
    std::size_t front() const noexcept { return count_ == 1 ? one_ : many_[skip_]; }
    std::size_t back() const noexcept { return count_ == 1 ? one_ : many_.back(); }
    // The slots held from the second on (count of two or more).
    const std::size_t* rest() const noexcept { return many_.data() + skip_ + 1; }
    const std::size_t* rest_end() const noexcept { return many_.data() + many_.size(); }

    void push_back(std::size_t held) {
      spread();
      many_.push_back(held);
      ++count_;
    }
    void push_front(std::size_t held) {
      spread();
      if (skip_ == 0) {
        // Room for as many again before them, so that a run growing at the
        // front moves its slots O(1) times each, amortized.
        const std::size_t room = count_;
        many_.insert(many_.begin(), room, 0);
        skip_ = room;
      }
      many_[--skip_] = held;
      ++count_;
    }
    void pop_back() noexcept {
      if (count_ == 2) one_ = many_[skip_];
      if (count_ > 2) many_.pop_back();
      settle();
    }
    void pop_front() noexcept {
      if (count_ == 2) one_ = many_.back();
      if (count_ > 2) ++skip_;
      settle();
    }
    // Takes `held` in among the slots, in order (`less`: slot order).
    template <class Less>
    void insert(std::size_t held, const Less& less) {
      spread();
      const auto at =
          std::partition_point(many_.begin() + static_cast<std::ptrdiff_t>(skip_), many_.end(),
                               [&](std::size_t kept) { return less(kept, held); });
      many_.insert(at, held);
      ++count_;
    }
    // Lets go of `held`, one of two or more slots.
    void erase(std::size_t held) noexcept {
      const auto first = many_.begin() + static_cast<std::ptrdiff_t>(skip_);
      const auto at = std::find(first, many_.end(), held);
      if (at == many_.end()) return;
      many_.erase(at);
      if (count_ == 2) one_ = many_[skip_];
      settle();
    }

   private:
    // Before adding a second slot: the one in place goes into the vector.
    void spread() {
      if (count_ != 1) return;
      many_.clear();
      many_.push_back(one_);
      skip_ = 0;
    }
    // After taking a slot off.
    void settle() noexcept {
      --count_;
      if (count_ < 2) {
        many_.clear();
        skip_ = 0;
      }
    }

    std::size_t one_;
    std::size_t count_ = 1;
    std::size_t skip_ = 0;
    std::vector<std::size_t> many_;
  };

  // The first slot of `run` among [begin, end), or kNoSlot.
  std::size_t first_in(const Run& run, std::size_t begin, std::size_t end) const {
    std::size_t first = slot(run.front());
    if (first < begin) {
      if (run.size() == 1 || slot(run.back()) < begin) return kNoSlot;
      first = slot(*std::partition_point(run.rest(), run.rest_end(),
                                         [&](std::size_t kept) { return slot(kept) < begin; }));
    }
    return first < end ? first : kNoSlot;
  }

  // The hashes a source is indexed under, what it picks worked out once;
  // the column's only for an SQL or GraphQL source.
  struct Hashes {
    Hashes(const Node& node, bool query)
        : pick(picks_hash(node)),
          reading(reads_hash(node, pick)),
          column(query ? query_column_hash(source_column_text(node), node) : 0) {}
    std::size_t pick;
    std::size_t reading;
    std::size_t column;
  };

  // The run of the reading of `node` (a source), or null.
  template <class NodeAt>
  const std::size_t* run_of(const Node& node, std::size_t hash, const NodeAt& node_at) const {
    return by_reading_.find(hash, [&](std::size_t run) {
      return reads_the_same(node_at(slot(runs_[run].front())), node);
    });
  }

  friend class NodeSlotRange<QuerySlots>;

  // Every source is found by its reading; an SQL or GraphQL one also by its
  // column and by what it picks.
  template <class NodeAt>
  void add(std::size_t at, bool before, const NodeAt& node_at) {
    const Node& node = node_at(at);
    if (!is_source_column(node)) return;
    const bool query = is_query_source(node);
    const Hashes hashes(node, query);
    if (const std::size_t* run = run_of(node, hashes.reading, node_at)) {
      if (before) {
        runs_[*run].push_front(held(at));
      } else {
        runs_[*run].push_back(held(at));
      }
      return;
    }
    // Whatever allocates comes first, so that a failure leaves the index
    // as it was; forgetting never allocates (`free_` has room for every
    // run).
    by_reading_.reserve(by_reading_.size() + 1);
    if (query) {
      by_column_.reserve(by_column_.size() + 1);
      by_pick_.reserve(by_pick_.size() + 1);
    }
    std::size_t run = runs_.size();
    if (free_.empty()) {
      if (free_.capacity() <= run) free_.reserve(2 * run + 8);
      runs_.emplace_back(held(at));
    } else {
      run = free_.back();
      free_.pop_back();
      runs_[run] = Run(held(at));
    }
    by_reading_.insert(hashes.reading, run);
    if (!query) return;
    by_column_.insert(hashes.column, run);
    by_pick_.insert(hashes.pick, run);
  }

  // `at` is the first slot of its run (`front`) or its last.
  template <class NodeAt>
  void forget(std::size_t at, bool front, const NodeAt& node_at) {
    forget_with(at, node_at, [&](Run& run) {
      if (front) {
        run.pop_front();
      } else {
        run.pop_back();
      }
    });
  }
  // Lets go of the node at `at`: `drop(run)` takes it off its reading's run
  // of two or more slots; a reading of one slot goes.
  template <class NodeAt, class Drop>
  void forget_with(std::size_t at, const NodeAt& node_at, Drop&& drop) {
    const Node& node = node_at(at);
    if (!is_source_column(node)) return;
    const bool query = is_query_source(node);
    const Hashes hashes(node, query);
    const std::size_t* found = run_of(node, hashes.reading, node_at);
    if (found == nullptr) return;
    const std::size_t run = *found;
    if (runs_[run].size() > 1) {
      drop(runs_[run]);
      return;
    }
    by_reading_.erase(hashes.reading, run);
    if (query) {
      by_column_.erase(hashes.column, run);
      by_pick_.erase(hashes.pick, run);
    }
    runs_[run] = Run(0);
    free_.push_back(run);
  }

  // Each reading's slots, found by what the reading reads (to add and
  // forget), by its column and data view, and by what it picks.
  std::vector<Run> runs_;
  std::vector<std::size_t> free_;
  SourceTable<std::size_t> by_reading_;
  SourceTable<std::size_t> by_column_;
  SourceTable<std::size_t> by_pick_;
};

}  // namespace orvik::dsl
