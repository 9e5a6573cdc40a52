#pragma once

// The indexes of source columns by what they read (query_readings.hpp,
// BuiltPrefix) are open-addressing tables of handles (a position, a node,
// where a position is kept) under hashes the caller works out: a lookup
// hands each handle stored under its hash to the caller's test, which reads
// the node, so no key is copied into the table and nothing is allocated per
// entry.

#include <cstddef>
#include <utility>
#include <vector>

namespace orvik::dsl {

template <class Handle>
class SourceTable {
 public:
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }
  void clear() noexcept {
    slots_.clear();
    count_ = 0;
  }

  // Room for `count` entries in all, so that adding up to them never moves
  // the table.
  void reserve(std::size_t count) {
    if (2 * count > slots_.size()) grow(count);
  }

  void insert(std::size_t hash, Handle handle) {
    reserve(count_ + 1);
    place(Slot{stored(hash), std::move(handle)});
    ++count_;
  }

  // The first handle stored under `hash` (in probing order) that `match`
  // takes, or null.
  template <class Match>
  const Handle* find(std::size_t hash, Match&& match) const {
    if (count_ == 0) return nullptr;
    hash = stored(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && match(slots_[i].handle)) return &slots_[i].handle;
    }
    return nullptr;
  }
  template <class Match>
  Handle* find(std::size_t hash, Match&& match) {
    return const_cast<Handle*>(std::as_const(*this).find(hash, std::forward<Match>(match)));
  }

  // Makes each handle `to(handle)` (a copy of the table re-pointed at what
  // the copy holds), under the hash it had.
  template <class To>
  void repoint(To&& to) {
    for (Slot& slot : slots_) {
      if (slot.hash != 0) slot.handle = to(slot.handle);
    }
  }

  // Removes `handle` stored under `hash`, if it is; the entries after it
  // in its run move back, so lookups never meet a hole.
  void erase(std::size_t hash, const Handle& handle) {
    if (count_ == 0) return;
    hash = stored(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].hash != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && slots_[i].handle == handle) break;
    }
    if (slots_[i].hash == 0) return;
    --count_;
    for (std::size_t next = (i + 1) & mask; slots_[next].hash != 0; next = (next + 1) & mask) {
      // An entry may fill the hole when its home is not within (hole, next].
      const std::size_t home = slots_[next].hash & mask;
      if (((next - home) & mask) >= ((next - i) & mask)) {
        slots_[i] = std::move(slots_[next]);
        i = next;
      }
    }
    slots_[i] = Slot{};
  }

 private:
  struct Slot {
    // 0 for an empty slot.
    std::size_t hash = 0;
    Handle handle{};
  };

  // A hash as stored: never 0, which marks an empty slot.
  static std::size_t stored(std::size_t hash) noexcept { return hash == 0 ? 1 : hash; }

  void place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }

  // Room for `count` entries at a load of at most a half.
  void grow(std::size_t count) {
    std::size_t size = slots_.empty() ? 16 : slots_.size();
    while (size < 2 * count) size *= 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (Slot& slot : old) {
      if (slot.hash != 0) place(std::move(slot));
    }
  }

  // A power of two of slots, at most half of them used.
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace orvik::dsl
