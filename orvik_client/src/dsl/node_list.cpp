#include "orvik/dsl/node_list.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query_slots.hpp"
#include "reader_index.hpp"
#include "slot_index.hpp"

namespace orvik::dsl {

// Moving nodes between stores never fails halfway.
static_assert(std::is_nothrow_move_constructible_v<Node>);

namespace {

// The least room of a new store.
constexpr std::size_t kLeastRoom = 8;
// The most nodes outside the name index that a lookup reads in place (a
// join's worth); past that the index takes them in.
constexpr std::size_t kReadInPlace = 64;
// A list takes the runs of a list it takes in, rather than its nodes, from
// this many nodes on, when it holds fewer itself and the nodes left out
// split them into few runs.
constexpr std::size_t kLinkFrom = 32;
constexpr std::size_t kMostSplits = 4;
// A run short enough that copying it to merge a shorter one costs what
// reading it in place does.
constexpr std::size_t kShortRun = kReadInPlace;
}  // namespace

struct NodeList::Store {
  // Room for `capacity` nodes, the first to be placed at `start`.
  Store(std::size_t start, std::size_t room)
      : capacity(room), nodes(std::allocator<Node>().allocate(room)), first(start), end(start) {
    names.reset(start);
    sources.reset(start);
    readers.reset(start);
  }
  ~Store() {
    std::destroy(nodes + first.load(std::memory_order_relaxed),
                 nodes + end.load(std::memory_order_relaxed));
    std::allocator<Node>().deallocate(nodes, capacity);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads the node at a slot, for the source index.
  struct NodeAt {
    const Node* nodes;
    const Node& operator()(std::size_t slot) const { return nodes[slot]; }
  };
  NodeAt node_at() const noexcept { return NodeAt{nodes}; }

  // Forgets the index entries of the node at `slot`, which its one list is
  // about to change in place, and notes it to be taken in again, as it will
  // be, before the indexes are next used; as the store's one list.
  void forget_changing(std::size_t slot) {
    if (slot >= names.lo && slot < names.hi) names.forget(nodes[slot].name, slot);
    if (slot >= sources.lo && slot < sources.hi) sources.forget_at(slot, node_at());
    if (slot >= readers.lo && slot < readers.hi) readers.forget_at(slot, node_at());
    changed.push_back(slot);
  }
  // Takes the nodes changed in place in again; under `lock` (or as the
  // store's one list), before the indexes are used.
  void take_changed_in() {
    if (changed.empty()) return;
    for (const std::size_t slot : changed) {
      if (slot >= names.lo && slot < names.hi) names.insert(nodes[slot].name, slot);
      if (slot >= sources.lo && slot < sources.hi) sources.insert_at(slot, node_at());
      if (slot >= readers.lo && slot < readers.hi) readers.insert_at(slot, node_at());
    }
    changed.clear();
  }

  // Forgets the index entries of the nodes from the slot `slot` on, or
  // before it; under `lock` (or as the store's one list).
  void forget_from(std::size_t slot) {
    take_changed_in();
    while (names.hi > std::max(slot, names.lo)) {
      --names.hi;
      names.forget(nodes[names.hi].name, names.hi);
    }
    if (names.lo >= names.hi) names.reset(std::min(names.lo, slot));
    forget_from(sources, slot);
    forget_from(readers, slot);
  }
  void forget_readers_from(std::size_t slot) {
    take_changed_in();
    forget_from(readers, slot);
  }
  void forget_before(std::size_t slot) {
    take_changed_in();
    while (names.lo < std::min(slot, names.hi)) {
      names.forget(nodes[names.lo].name, names.lo);
      ++names.lo;
    }
    if (names.lo >= names.hi) names.reset(std::max(names.hi, slot));
    forget_before(sources, slot);
    forget_before(readers, slot);
  }
  // The same for one index of nodes (the sources', the readers').
  template <class Index>
  void forget_from(Index& index, std::size_t slot) {
    while (index.hi > std::max(slot, index.lo)) index.forget_back(node_at());
    if (index.lo >= index.hi) index.reset(std::min(index.lo, slot));
  }
  template <class Index>
  void forget_before(Index& index, std::size_t slot) {
    while (index.lo < std::min(slot, index.hi)) index.forget_front(node_at());
    if (index.lo >= index.hi) index.reset(std::max(index.hi, slot));
  }

  // Destroys the nodes from the slot `slot` on, or before it, which no list
  // sees any more, their index entries forgotten; as the store's one list.
  void drop_from(std::size_t slot) noexcept {
    forget_from(slot);
    const std::size_t past = end.load(std::memory_order_relaxed);
    if (past > slot) {
      std::destroy(nodes + slot, nodes + past);
      end.store(slot, std::memory_order_relaxed);
    }
  }
  void drop_before(std::size_t slot) noexcept {
    forget_before(slot);
    const std::size_t from = first.load(std::memory_order_relaxed);
    if (from < slot) {
      std::destroy(nodes + from, nodes + slot);
      first.store(slot, std::memory_order_relaxed);
    }
  }

  // Extends the name index over the slots [begin, end) (a list's nodes);
  // under `lock`. The slots between what it covers and those asked about
  // are built nodes too, as the store's nodes are one run of slots: taking
  // them in once, rather than starting again, keeps lists that see runs of
  // the store apart (one split by an edit) from indexing it anew each time.
  void index_names(std::size_t begin, std::size_t end) {
    take_changed_in();
    if (names.lo >= names.hi) names.reset(begin);
    for (; names.lo > begin;) names.add_front(nodes[names.lo - 1].name);
    for (; names.hi < end;) names.add_back(nodes[names.hi].name);
  }
  // The same for the sources, and for the readers.
  void index_sources(std::size_t begin, std::size_t end) { extend(sources, begin, end); }
  void index_readers(std::size_t begin, std::size_t end) { extend(readers, begin, end); }
  template <class Index>
  void extend(Index& index, std::size_t begin, std::size_t end) {
    take_changed_in();
    if (index.lo >= index.hi) index.reset(begin);
    while (index.lo > begin) index.add_front(node_at());
    while (index.hi < end) index.add_back(node_at());
  }

  std::atomic<std::size_t> refs{1};
  const std::size_t capacity;
  Node* const nodes;
  // The nodes built: the slots [first, end). A list takes slots in place by
  // moving `first` down from its own first slot, or `end` up from its own
  // end.
  std::atomic<std::size_t> first;
  std::atomic<std::size_t> end;

  // Guards the indexes, which lookups through any list sharing the store
  // extend.
  std::mutex lock;
  SlotIndex<NodeName> names;
  QuerySlots sources;
  ReaderIndex readers;
  // The slots of nodes changed in place whose entries are to be taken in
  // again (`take_changed_in`).
  std::vector<std::size_t> changed;
};

// A run of a store's slots that a list of several runs sees; it holds a
// reference to the store.
struct NodeList::Run {
  Store* store;
  std::size_t offset;
  std::size_t size;
};

// The runs of a list of several, shared by its copies as a store is (a
// copy costs O(1)); a list changes them only as their one holder.
struct NodeList::Runs {
  Runs() = default;
  Runs(const Runs& other)
      : runs(other.runs),
        starts(other.starts),
        front_own(other.front_own),
        back_own(other.back_own) {
    for (const Run& run : runs) run.store->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Runs& operator=(const Runs&) = delete;
  ~Runs() {
    for (const Run& run : runs) {
      if (run.store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run.store;
    }
  }

  // The run holding `position` (one of the list's) and the position of its
  // first node.
  std::pair<const Run*, std::size_t> at(std::size_t position) const noexcept {
    const std::size_t k = static_cast<std::size_t>(
        std::upper_bound(starts.begin() + 1, starts.end(), position) - starts.begin() - 1);
    return {&runs[k], starts[k]};
  }
  void add(Run run) {
    runs.push_back(run);
    run.store->refs.fetch_add(1, std::memory_order_relaxed);
  }
  // Works the first positions out again, after runs changed (but the last
  // one's size).
  void restart() {
    starts.resize(runs.size());
    std::size_t first = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      starts[k] = first;
      first += runs[k].size;
    }
  }

  std::atomic<std::size_t> refs{1};
  std::vector<Run> runs;
  // The position of each run's first node, for finding a position by
  // halving.
  std::vector<std::size_t> starts;
  // Whether the list may take nodes in place before its first run (after
  // its last): off where a run is another list's, which grows there.
  bool front_own = true;
  bool back_own = true;
};

NodeList::NodeList(std::vector<Node> nodes) {
  if (nodes.empty()) return;
  store_ = new Store(0, nodes.size());
  std::uninitialized_move(nodes.begin(), nodes.end(), store_->nodes);
  store_->end.store(nodes.size(), std::memory_order_relaxed);
  size_ = nodes.size();
}

NodeList::NodeList(const NodeList& other) noexcept
    : store_(other.store_), offset_(other.offset_), size_(other.size_), runs_(other.runs_) {
  if (store_ != nullptr) store_->refs.fetch_add(1, std::memory_order_relaxed);
  if (runs_ != nullptr) runs_->refs.fetch_add(1, std::memory_order_relaxed);
}

NodeList::NodeList(NodeList&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      size_(std::exchange(other.size_, 0)),
      runs_(std::exchange(other.runs_, nullptr)) {}

NodeList& NodeList::operator=(const NodeList& other) noexcept {
  NodeList copy(other);
  *this = std::move(copy);
  return *this;
}

NodeList& NodeList::operator=(NodeList&& other) noexcept {
  if (this != &other) {
    release();
    store_ = std::exchange(other.store_, nullptr);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
    runs_ = std::exchange(other.runs_, nullptr);
  }
  return *this;
}

NodeList::~NodeList() {
  release();
}

void NodeList::release() noexcept {
  if (store_ != nullptr && store_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete store_;
  }
  if (runs_ != nullptr && runs_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete runs_;
  }
  store_ = nullptr;
  runs_ = nullptr;
  offset_ = 0;
  size_ = 0;
}

NodeList NodeList::copy_leaving_room() const {
  NodeList copy;
  if (size_ == 0) return copy;
  auto runs = std::make_unique<Runs>();
  runs->runs.reserve(run_count());
  for_each_run([&](const Run& run, std::size_t, bool) { runs->add(run); });
  runs->front_own = false;
  runs->back_own = false;
  runs->restart();
  copy.runs_ = runs.release();
  copy.size_ = size_;
  return copy;
}

const Node& NodeList::store_node(std::size_t slot) const noexcept {
  return store_->nodes[slot];
}

const Node& NodeList::run_node(std::size_t position) const noexcept {
  const auto [run, first] = runs_->at(position);
  return run->store->nodes[run->offset + position - first];
}

const Node* NodeList::run_holding(std::size_t position, std::size_t& begin,
                                  std::size_t& size) const noexcept {
  const auto [run, first] = runs_->at(position);
  begin = first;
  size = run->size;
  return run->store->nodes + run->offset;
}

const Node* NodeList::plain_nodes() const noexcept {
  return runs_ == nullptr && store_ != nullptr ? store_->nodes + offset_ : nullptr;
}

std::size_t NodeList::run_count() const noexcept {
  if (runs_ != nullptr) return runs_->runs.size();
  return size_ > 0 ? 1 : 0;
}

template <class F>
void NodeList::for_each_run(F&& f) const {
  if (runs_ == nullptr) {
    if (size_ > 0) {
      f(Run{store_, offset_, size_}, std::size_t{0},
        store_->refs.load(std::memory_order_acquire) == 1);
    }
    return;
  }
  const bool runs_alone = runs_->refs.load(std::memory_order_acquire) == 1;
  std::size_t first = 0;
  for (const Run& run : runs_->runs) {
    if (run.size > 0) {
      f(run, first, runs_alone && run.store->refs.load(std::memory_order_acquire) == 1);
    }
    first += run.size;
  }
}

bool NodeList::alone() const noexcept {
  return store_->refs.load(std::memory_order_acquire) == 1;
}

std::size_t NodeList::front_room() const noexcept {
  return offset_;
}

std::size_t NodeList::back_room() const noexcept {
  return store_ == nullptr ? 0 : store_->capacity - offset_ - size_;
}

void NodeList::adopt(Store* store, std::size_t offset) noexcept {
  const std::size_t size = size_;
  release();
  store_ = store;
  offset_ = offset;
  size_ = size;
}

void NodeList::move_to_new_store(std::size_t front, std::size_t back) {
  auto fresh = std::make_unique<Store>(front, front + size_ + back);
  if (store_ != nullptr) {
    if (alone()) {
      // What the indexes know of these nodes holds in the new store too,
      // the slots moved by as much as the nodes.
      store_->drop_from(offset_ + size_);
      store_->drop_before(offset_);
      // (Dropping took the nodes changed in place in.)
      const std::size_t by = front - offset_;
      fresh->names = std::move(store_->names);
      fresh->names.move_by(by);
      fresh->sources = std::move(store_->sources);
      fresh->sources.move_by(by);
      fresh->readers = std::move(store_->readers);
      fresh->readers.move_by(by);
      std::uninitialized_move_n(store_->nodes + offset_, size_, fresh->nodes + front);
    } else {
      std::uninitialized_copy_n(store_->nodes + offset_, size_, fresh->nodes + front);
    }
    fresh->end.store(front + size_, std::memory_order_relaxed);
  }
  adopt(fresh.release(), front);
}

void NodeList::flatten(std::size_t front, std::size_t back) {
  auto fresh = std::make_unique<Store>(front, front + size_ + back);
  // Moved only when no other list sees any of them (moving never fails),
  // so a failed copy leaves the list as it was.
  bool all_alone = true;
  for_each_run([&](const Run&, std::size_t, bool alone) { all_alone = all_alone && alone; });
  std::size_t built = 0;
  for_each_run([&](const Run& run, std::size_t, bool) {
    Node* from = run.store->nodes + run.offset;
    if (all_alone) {
      std::uninitialized_move_n(from, run.size, fresh->nodes + front + built);
    } else {
      std::uninitialized_copy_n(from, run.size, fresh->nodes + front + built);
    }
    built += run.size;
    fresh->end.store(front + built, std::memory_order_relaxed);
  });
  adopt(fresh.release(), front);
}

void NodeList::to_runs() {
  auto runs = std::make_unique<Runs>();
  if (store_ != nullptr) {
    if (size_ > 0) {
      runs->runs.push_back(Run{store_, offset_, size_});
    } else if (store_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete store_;
    }
  }
  store_ = nullptr;
  offset_ = 0;
  runs->restart();
  runs_ = runs.release();
}

NodeList::Runs& NodeList::own_runs() {
  if (runs_->refs.load(std::memory_order_acquire) != 1) {
    Runs* copy = new Runs(*runs_);
    if (runs_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete runs_;
    runs_ = copy;
  }
  return *runs_;
}

namespace {

// Claims `count` slots after the run [offset, offset + size) of `store` in
// place: while it ends where the store does, or (`alone()`: no other list
// sees the store) dropping what lies past it. Null otherwise.
template <class Store, class Alone>
Node* claim_after_run(Store& store, std::size_t offset, std::size_t size, std::size_t count,
                      const Alone& alone) {
  const std::size_t end = offset + size;
  if (store.capacity - end < count) return nullptr;
  std::size_t expected = end;
  if (store.end.compare_exchange_strong(expected, end + count, std::memory_order_acq_rel)) {
    return store.nodes + end;
  }
  if (!alone()) return nullptr;
  // Nodes past the run that no list sees any more.
  store.drop_from(end);
  store.end.store(end + count, std::memory_order_relaxed);
  return store.nodes + end;
}

template <class Store, class Alone>
Node* claim_before_run(Store& store, std::size_t offset, std::size_t count, const Alone& alone) {
  if (offset < count) return nullptr;
  std::size_t expected = offset;
  if (store.first.compare_exchange_strong(expected, offset - count, std::memory_order_acq_rel)) {
    return store.nodes + offset - count;
  }
  if (!alone()) return nullptr;
  // Nodes before the run that no list sees any more.
  store.drop_before(offset);
  store.first.store(offset - count, std::memory_order_relaxed);
  return store.nodes + offset - count;
}

}  // namespace

Node* NodeList::claim_back(std::size_t count) {
  if (runs_ != nullptr) return claim_run_back(count);
  if (store_ != nullptr) {
    if (Node* slots = claim_after_run(*store_, offset_, size_, count, [&] { return alone(); })) {
      return slots;
    }
  }
  move_to_new_store(front_room(), std::max({count, size_, kLeastRoom}));
  store_->end.store(offset_ + size_ + count, std::memory_order_relaxed);
  return store_->nodes + offset_ + size_;
}

Node* NodeList::claim_front(std::size_t count) {
  if (runs_ != nullptr) return claim_run_front(count);
  if (store_ != nullptr) {
    if (Node* slots = claim_before_run(*store_, offset_, count, [&] { return alone(); })) {
      return slots;
    }
  }
  move_to_new_store(count + std::max(size_, kLeastRoom), back_room());
  store_->first.store(offset_ - count, std::memory_order_relaxed);
  return store_->nodes + offset_ - count;
}

Node* NodeList::claim_run_back(std::size_t count) {
  Runs& runs = own_runs();
  if (runs.back_own && !runs.runs.empty()) {
    Run& last = runs.runs.back();
    const bool alone = last.store->refs.load(std::memory_order_acquire) == 1;
    if (Node* slots =
            claim_after_run(*last.store, last.offset, last.size, count, [&] { return alone; })) {
      return slots;
    }
    if (alone || last.size <= size_ / 2) {
      // A run of its own that is full moves, as a vector grows.
      auto fresh = std::make_unique<Store>(0, last.size + std::max({count, last.size, kLeastRoom}));
      if (alone) {
        // The store goes with the moved-from nodes below.
        std::uninitialized_move_n(last.store->nodes + last.offset, last.size, fresh->nodes);
      } else {
        std::uninitialized_copy_n(last.store->nodes + last.offset, last.size, fresh->nodes);
      }
      fresh->end.store(last.size + count, std::memory_order_relaxed);
      Store* before = std::exchange(last.store, fresh.release());
      last.offset = 0;
      if (before->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete before;
      return last.store->nodes + last.size;
    }
  }
  // What this list adds goes into a run of its own.
  auto fresh = std::make_unique<Store>(0, std::max(count, kLeastRoom));
  fresh->end.store(count, std::memory_order_relaxed);
  runs.runs.push_back(Run{fresh.release(), 0, 0});
  runs.back_own = true;
  return runs.runs.back().store->nodes;
}

Node* NodeList::claim_run_front(std::size_t count) {
  Runs& runs = own_runs();
  if (runs.front_own && !runs.runs.empty()) {
    Run& first = runs.runs.front();
    const bool alone = first.store->refs.load(std::memory_order_acquire) == 1;
    if (Node* slots = claim_before_run(*first.store, first.offset, count, [&] { return alone; })) {
      return slots;
    }
    if (alone || first.size <= size_ / 2) {
      const std::size_t room = std::max({count, first.size, kLeastRoom});
      auto fresh = std::make_unique<Store>(room, room + first.size);
      if (alone) {
        std::uninitialized_move_n(first.store->nodes + first.offset, first.size,
                                  fresh->nodes + room);
      } else {
        std::uninitialized_copy_n(first.store->nodes + first.offset, first.size,
                                  fresh->nodes + room);
      }
      fresh->end.store(room + first.size, std::memory_order_relaxed);
      fresh->first.store(room - count, std::memory_order_relaxed);
      Store* before = std::exchange(first.store, fresh.release());
      first.offset = room;
      if (before->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete before;
      return first.store->nodes + room - count;
    }
  }
  const std::size_t room = std::max(count, kLeastRoom);
  auto fresh = std::make_unique<Store>(room, room);
  fresh->first.store(room - count, std::memory_order_relaxed);
  runs.runs.insert(runs.runs.begin(), Run{fresh.release(), room, 0});
  runs.front_own = true;
  return runs.runs.front().store->nodes + room - count;
}

void NodeList::push_back(Node node) {
  std::construct_at(claim_back(1), std::move(node));
  ++size_;
  if (runs_ != nullptr) {
    runs_->runs.back().size += 1;
    // A run of its own begun.
    if (runs_->starts.size() != runs_->runs.size()) settle_runs();
  }
}

void NodeList::construct_from(Node* slots, std::size_t count, NodeList& other,
                              const std::vector<std::size_t>& left_out) {
  // Moved only when no other list sees any of them, so that a failed copy
  // leaves `other` as it was.
  bool moved = true;
  other.for_each_run([&](const Run&, std::size_t, bool alone) { moved = moved && alone; });
  std::size_t built = 0;
  auto skipped = left_out.begin();
  try {
    other.for_each_run([&](const Run& run, std::size_t first, bool) {
      Node* const from = run.store->nodes + run.offset;
      for (std::size_t k = 0; k < run.size && built < count; ++k) {
        if (skipped != left_out.end() && *skipped == first + k) {
          ++skipped;
          continue;
        }
        if (moved) {
          std::construct_at(slots + built, std::move(from[k]));
        } else {
          std::construct_at(slots + built, std::as_const(from[k]));
        }
        ++built;
      }
    });
  } catch (...) {
    std::destroy_n(slots, built);
    throw;
  }
}

namespace {

// How many of the `size` nodes `left_out` (ascending; one past the last
// node counts for none) leaves in.
std::size_t kept_count(std::size_t size, const std::vector<std::size_t>& left_out) {
  const auto past = std::lower_bound(left_out.begin(), left_out.end(), size);
  return size - static_cast<std::size_t>(past - left_out.begin());
}

}  // namespace

void NodeList::append(NodeList&& other, const std::vector<std::size_t>& left_out) {
  take_in(std::move(other), left_out, false);
}

void NodeList::prepend(NodeList&& other, const std::vector<std::size_t>& left_out) {
  take_in(std::move(other), left_out, true);
}

bool NodeList::links(const NodeList& other,
                     const std::vector<std::size_t>& left_out) const noexcept {
  const std::size_t splits = kept_count(other.size_, left_out) == other.size_ ? 0 : left_out.size();
  return other.size_ >= kLinkFrom && other.size_ > size_ && splits <= kMostSplits;
}

void NodeList::link(NodeList&& other, const std::vector<std::size_t>& left_out, bool before) {
  std::vector<Run> pieces;
  auto skipped = left_out.begin();
  other.for_each_run([&](const Run& run, std::size_t first, bool) {
    std::size_t k = 0;
    while (k < run.size) {
      while (skipped != left_out.end() && *skipped < first + k) ++skipped;
      if (skipped != left_out.end() && *skipped == first + k) {
        ++k;
        continue;
      }
      std::size_t stop = run.size;
      if (skipped != left_out.end() && *skipped < first + run.size) stop = *skipped - first;
      pieces.push_back(Run{run.store, run.offset + k, stop - k});
      k = stop;
    }
  });
  const bool other_front_own = other.runs_ == nullptr || other.runs_->front_own;
  const bool other_back_own = other.runs_ == nullptr || other.runs_->back_own;
  std::size_t kept = 0;
  for (const Run& piece : pieces) kept += piece.size;

  const bool was_empty = size_ == 0;
  if (runs_ == nullptr) to_runs();
  Runs& runs = own_runs();
  runs.runs.reserve(runs.runs.size() + pieces.size());
  for (const Run& piece : pieces) piece.store->refs.fetch_add(1, std::memory_order_relaxed);
  if (before) {
    runs.runs.insert(runs.runs.begin(), pieces.begin(), pieces.end());
  } else {
    runs.runs.insert(runs.runs.end(), pieces.begin(), pieces.end());
  }
  if (before || was_empty) runs.front_own = other_front_own;
  if (!before || was_empty) runs.back_own = other_back_own;
  size_ += kept;
  other.release();
  settle_runs();
}

void NodeList::take_in(NodeList&& other, const std::vector<std::size_t>& left_out, bool before) {
  if (empty() && left_out.empty()) {
    *this = std::move(other);
    return;
  }
  if (links(other, left_out)) {
    link(std::move(other), left_out, before);
    return;
  }
  const std::size_t count = kept_count(other.size_, left_out);
  if (count > 0) {
    Node* slots = before ? claim_front(count) : claim_back(count);
    try {
      construct_from(slots, count, other, left_out);
    } catch (...) {
      // The room claimed goes back, as no list holds it.
      if (runs_ != nullptr) {
        const Run& run = before ? runs_->runs.front() : runs_->runs.back();
        if (before) {
          run.store->first.store(run.offset, std::memory_order_relaxed);
        } else {
          run.store->end.store(run.offset + run.size, std::memory_order_relaxed);
        }
      } else if (before) {
        store_->first.store(offset_, std::memory_order_relaxed);
      } else {
        store_->end.store(offset_ + size_, std::memory_order_relaxed);
      }
      throw;
    }
    size_ += count;
    if (runs_ != nullptr) {
      Run& run = before ? runs_->runs.front() : runs_->runs.back();
      if (before) run.offset -= count;
      run.size += count;
      settle_runs();
    } else if (before) {
      offset_ -= count;
    }
  }
  other.release();
}

Node NodeList::take_back() {
  if (runs_ != nullptr) {
    Node node = back();
    truncate(size_ - 1);
    return node;
  }
  const std::size_t last = offset_ + size_ - 1;
  if (!alone()) {
    Node node = store_->nodes[last];
    --size_;
    return node;
  }
  store_->forget_from(last);
  Node node = std::move(store_->nodes[last]);
  store_->drop_from(last);
  --size_;
  return node;
}

void NodeList::truncate(std::size_t size) {
  if (size >= size_) return;
  if (runs_ == nullptr) {
    if (alone()) store_->drop_from(offset_ + size);
    size_ = size;
    return;
  }
  erase(size, size_);
}

void NodeList::erase(std::size_t from, std::size_t to) {
  to = std::min(to, size_);
  if (from >= to) return;
  if (runs_ == nullptr) {
    if (to == size_) {
      truncate(from);
      return;
    }
    if (from == 0 && alone()) {
      store_->drop_before(offset_ + to);
      offset_ += to;
      size_ -= to;
      return;
    }
    to_runs();
  }
  Runs& runs = own_runs();
  std::vector<Run> kept;
  kept.reserve(runs.runs.size() + 1);
  std::size_t first = 0;
  for (const Run& run : runs.runs) {
    const std::size_t end = first + run.size;
    // The parts of the run before `from` and from `to` on.
    if (first < from) {
      kept.push_back(Run{run.store, run.offset, std::min(end, from) - first});
    }
    if (end > to) {
      const std::size_t skip = to > first ? to - first : 0;
      kept.push_back(Run{run.store, run.offset + skip, run.size - skip});
    }
    first = end;
  }
  for (const Run& run : kept) run.store->refs.fetch_add(1, std::memory_order_relaxed);
  for (const Run& run : runs.runs) {
    if (run.store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run.store;
  }
  // A run cut short no longer ends (or starts) where this list took nodes in
  // place: the list may still claim there while it alone sees the store.
  runs.runs = std::move(kept);
  size_ -= to - from;
  settle_runs();
}

std::span<Node> NodeList::edit(std::size_t from) {
  if (size_ == 0) return {};
  if (runs_ != nullptr) {
    flatten(0, 0);
    return {store_->nodes + offset_, size_};
  }
  if (!alone()) {
    move_to_new_store(front_room(), back_room());
  } else {
    store_->drop_from(offset_ + size_);
    store_->drop_before(offset_);
    store_->forget_from(offset_ + from);
    // What the nodes before `from` read may change too.
    store_->forget_readers_from(offset_);
  }
  return {store_->nodes + offset_, size_};
}

namespace {

// A run's level: its size's power of two.
int level(std::size_t size) noexcept {
  return std::bit_width(size);
}

// The most runs a list of `size` nodes holds.
std::size_t most_runs(std::size_t size) noexcept {
  return 2 * static_cast<std::size_t>(std::bit_width(size)) + 4;
}

}  // namespace

void NodeList::settle_runs() {
  Runs& runs = *runs_;
  std::erase_if(runs.runs, [](const Run& run) {
    if (run.size > 0) return false;
    if (run.store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run.store;
    return true;
  });
  std::size_t k = 0;
  while (k + 1 < runs.runs.size()) {
    Run& run = runs.runs[k];
    const Run& next = runs.runs[k + 1];
    if (run.store == next.store && run.offset + run.size == next.offset) {
      // One run going on where the other ends: the same slots, uncopied.
      run.size += next.size;
      next.store->refs.fetch_sub(1, std::memory_order_relaxed);
      runs.runs.erase(runs.runs.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      continue;
    }
    if (!merges(k)) {
      ++k;
      continue;
    }
    merge_runs(k);
    k = k > 1 ? k - 2 : 0;
  }
  // Past the most runs (seldom: edits splitting long runs far apart), the
  // two neighbours holding the fewest nodes are merged.
  while (runs.runs.size() > most_runs(size_)) {
    std::size_t least = 0;
    for (std::size_t j = 1; j + 1 < runs.runs.size(); ++j) {
      if (runs.runs[j].size + runs.runs[j + 1].size <
          runs.runs[least].size + runs.runs[least + 1].size) {
        least = j;
      }
    }
    merge_runs(least);
  }
  runs.restart();
}

bool NodeList::merges(std::size_t k) const noexcept {
  // Runs are merged as a binary counter carries, neighbours of one level,
  // and a run of a level below both its neighbours with the smaller, when
  // one level above it or short; each merge holding at most half the list's
  // nodes. A list growing by small runs at either end (a chain of joins,
  // each taking the chain so far in, a few of its first nodes left out or
  // changed) so holds O(log n) runs, levels rising from either end, and
  // copies a node O(log n) times, amortized; a long run is never copied to
  // take a short one in, nor the halves of a long list split where a node
  // is left out.
  const std::vector<Run>& runs = runs_->runs;
  const std::size_t a = runs[k].size;
  const std::size_t b = runs[k + 1].size;
  if (2 * (a + b) > size_) return false;
  if (level(a) == level(b)) return true;
  // `a` below its neighbours, `b` the smaller; or `b` below, `a` the smaller.
  const auto near = [](std::size_t dip, std::size_t neighbour) {
    return level(dip) + 1 == level(neighbour) || neighbour <= kShortRun;
  };
  if (level(a) < level(b)) {
    return near(a, b) && k > 0 && level(runs[k - 1].size) > level(a) && b <= runs[k - 1].size;
  }
  return near(b, a) && k + 2 < runs.size() && level(runs[k + 2].size) > level(b) &&
         a <= runs[k + 2].size;
}

void NodeList::merge_runs(std::size_t k) {
  Runs& runs = *runs_;
  Run& a = runs.runs[k];
  Run& b = runs.runs[k + 1];
  const std::size_t size = a.size + b.size;
  const bool first = k == 0;
  const bool last = k + 2 == runs.runs.size();
  // Room after the last run, where lists mostly grow; a list that puts
  // nodes before its first moves that run to a store with room, as a
  // vector grows.
  const std::size_t back = last ? std::max(size, kLeastRoom) : 0;
  auto fresh = std::make_unique<Store>(0, size + back);
  // Moved only when no other list sees them (moving never fails).
  const bool moved = runs.refs.load(std::memory_order_acquire) == 1 &&
                     a.store->refs.load(std::memory_order_acquire) == 1 &&
                     b.store->refs.load(std::memory_order_acquire) == 1;
  std::size_t built = 0;
  for (const Run* run : {&a, &b}) {
    Node* from = run->store->nodes + run->offset;
    if (moved) {
      std::uninitialized_move_n(from, run->size, fresh->nodes + built);
    } else {
      std::uninitialized_copy_n(from, run->size, fresh->nodes + built);
    }
    built += run->size;
    fresh->end.store(built, std::memory_order_relaxed);
  }
  for (const Run* run : {&a, &b}) {
    if (run->store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run->store;
  }
  a = Run{fresh.release(), 0, size};
  runs.runs.erase(runs.runs.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  if (first) runs.front_own = true;
  if (last) runs.back_own = true;
}

std::vector<Node*> NodeList::edit_at(std::span<const std::size_t> positions) {
  std::vector<Node*> edited;
  if (positions.empty()) return edited;
  edited.reserve(positions.size());
  if (runs_ == nullptr) {
    if (alone()) {
      // No other list sees the nodes: they change where they lie.
      store_->take_changed_in();
      for (const std::size_t position : positions) {
        store_->forget_changing(offset_ + position);
        edited.push_back(store_->nodes + offset_ + position);
      }
      return edited;
    }
    to_runs();
  }
  Runs& runs = own_runs();
  // The nodes of runs no other list sees change where they lie; the others
  // are copied, first, so that should a copy fail the list is as it was.
  std::vector<std::size_t> copied;
  std::vector<std::pair<Store*, std::size_t>> in_place;
  {
    std::size_t next = 0;
    for_each_run([&](const Run& run, std::size_t first, bool alone) {
      for (; next < positions.size() && positions[next] < first + run.size; ++next) {
        if (alone) {
          in_place.emplace_back(run.store, run.offset + positions[next] - first);
        } else {
          copied.push_back(positions[next]);
        }
      }
    });
  }
  std::unique_ptr<Store> fresh;
  if (!copied.empty()) {
    fresh = std::make_unique<Store>(0, copied.size());
    for (std::size_t k = 0; k < copied.size(); ++k) {
      std::construct_at(fresh->nodes + k, (*this)[copied[k]]);
      fresh->end.store(k + 1, std::memory_order_relaxed);
    }
  }
  // What earlier edits changed is taken in before these nodes' entries go.
  for (const auto& [store, slot] : in_place) store->take_changed_in();
  for (const auto& [store, slot] : in_place) store->forget_changing(slot);
  if (fresh != nullptr) {
    std::vector<Run> split;
    split.reserve(runs.runs.size() + 2 * copied.size());
    std::size_t next = 0;
    for_each_run([&](const Run& run, std::size_t first, bool) {
      std::size_t k = 0;
      while (k < run.size) {
        if (next < copied.size() && copied[next] == first + k) {
          // Copies of neighbours lie side by side.
          if (!split.empty() && split.back().store == fresh.get()) {
            ++split.back().size;
          } else {
            split.push_back(Run{fresh.get(), next, 1});
          }
          ++next;
          ++k;
          continue;
        }
        std::size_t stop = run.size;
        if (next < copied.size() && copied[next] < first + run.size) stop = copied[next] - first;
        split.push_back(Run{run.store, run.offset + k, stop - k});
        k = stop;
      }
    });
    for (const Run& run : split) run.store->refs.fetch_add(1, std::memory_order_relaxed);
    for (const Run& run : runs.runs) {
      if (run.store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run.store;
    }
    // The store is the runs' now.
    fresh.release()->refs.fetch_sub(1, std::memory_order_relaxed);
    runs.runs = std::move(split);
    if (copied.front() == 0) runs.front_own = true;
    if (copied.back() + 1 == size_) runs.back_own = true;
    settle_runs();
  }
  for (const std::size_t position : positions) {
    edited.push_back(const_cast<Node*>(&(*this)[position]));
  }
  return edited;
}

std::vector<Node> NodeList::into_vector() && {
  std::vector<Node> nodes;
  if (size_ == 0) {
    release();
    return nodes;
  }
  nodes.reserve(size_);
  for_each_run([&](const Run& run, std::size_t, bool alone) {
    Node* const first = run.store->nodes + run.offset;
    if (alone) {
      std::move(first, first + run.size, std::back_inserter(nodes));
    } else {
      nodes.insert(nodes.end(), first, first + run.size);
    }
  });
  release();
  return nodes;
}

namespace {

// The first slot among [begin, end) of `store` whose node is named `name`,
// or kNoSlot, with the name index (under the store's lock) covering what it
// lacks of the run unless the unknown slots are few (`known_begin`,
// `known_end`: slots known to hold no such node).
template <class Store>
std::size_t slot_named(Store& store, const NodeName& name, std::size_t begin, std::size_t end,
                       std::size_t known_begin, std::size_t known_end) {
  std::lock_guard<std::mutex> guard(store.lock);
  store.take_changed_in();
  SlotIndex<NodeName>& index = store.names;
  if (!index.covers(begin, end)) {
    // The slots the index lacks, ahead of it and after it (all of them
    // when it is elsewhere), but those known: when few, they are read in
    // place, in order around what the index finds.
    const bool reached = index.reaches(begin, end);
    const std::size_t ahead_end = reached ? std::max(begin, index.lo) : end;
    const std::size_t after_begin = reached ? std::min(end, index.hi) : end;
    const auto unknown = [&](std::size_t from, std::size_t to) {
      const std::size_t overlap =
          std::max(from, std::min(to, known_end)) - std::max(from, std::min(to, known_begin));
      return to - from - overlap;
    };
    if (unknown(begin, ahead_end) + unknown(after_begin, end) <= kReadInPlace) {
      const auto read = [&](std::size_t from, std::size_t to) -> std::size_t {
        for (std::size_t slot = from; slot < to; ++slot) {
          if (slot >= known_begin && slot < known_end) slot = known_end;
          if (slot < to && store.nodes[slot].name == name) return slot;
        }
        return kNoSlot;
      };
      if (const std::size_t ahead = read(begin, ahead_end); ahead != kNoSlot) return ahead;
      if (reached && after_begin > ahead_end) {
        const std::size_t slot = index.find(name, ahead_end, after_begin);
        if (slot != kNoSlot) return slot;
      }
      return read(after_begin, end);
    }
    store.index_names(begin, end);
  }
  return index.find(name, begin, end);
}

}  // namespace

std::size_t NodeList::position_named(const NodeName& name) const {
  if (runs_ == nullptr) {
    const Node* found = first_named(name);
    return found == nullptr ? size_ : static_cast<std::size_t>(found - (store_->nodes + offset_));
  }
  std::size_t first = 0;
  for (const Run& run : runs_->runs) {
    if (run.size > 0) {
      const std::size_t slot =
          slot_named(*run.store, name, run.offset, run.offset + run.size, 0, 0);
      if (slot != kNoSlot) return first + slot - run.offset;
    }
    first += run.size;
  }
  return size_;
}

const Node* NodeList::first_named(const NodeName& name, std::size_t known_from,
                                  std::size_t known_to) const {
  if (size_ == 0) return nullptr;
  if (runs_ != nullptr) {
    const std::size_t position = position_named(name);
    return position == size_ ? nullptr : &(*this)[position];
  }
  const std::size_t begin = offset_;
  const std::size_t end = offset_ + size_;
  const std::size_t known_begin = begin + std::min(known_from, size_);
  const std::size_t known_end = std::max(known_begin, begin + std::min(known_to, size_));
  const std::size_t slot = slot_named(*store_, name, begin, end, known_begin, known_end);
  return slot == kNoSlot ? nullptr : &store_->nodes[slot];
}

template <class Ask>
const Node* NodeList::first_source(Ask&& ask) const {
  const Node* found = nullptr;
  for_each_run([&](const Run& run, std::size_t, bool) {
    if (found != nullptr) return;
    Store& store = *run.store;
    std::lock_guard<std::mutex> guard(store.lock);
    store.index_sources(run.offset, run.offset + run.size);
    const std::size_t slot = ask(store.sources, run.offset, run.offset + run.size, store.node_at());
    if (slot != kNoSlot) found = &store.nodes[slot];
  });
  return found;
}

bool NodeList::query_reads_otherwise(const Node& source, const ColumnName* column) const {
  const QuerySlots::Asked asked(source);
  return first_source([&](const QuerySlots& sources, std::size_t begin, std::size_t end,
                          const Store::NodeAt& node_at) {
           return sources.reads_otherwise(asked, column, begin, end, node_at) ? begin : kNoSlot;
         }) != nullptr;
}

const Node* NodeList::query_reading_alike(const Node& source) const {
  const QuerySlots::Asked asked(source);
  return first_source([&](const QuerySlots& sources, std::size_t begin, std::size_t end,
                          const Store::NodeAt& node_at) {
    return sources.reading_alike(asked, begin, end, node_at);
  });
}

const Node* NodeList::source_alike(const Node& source) const {
  return source_reading_alike(
      source, [&] { return query_reading_alike(source); },
      [&] {
        const QuerySlots::Asked asked(source);
        return first_source([&](const QuerySlots& sources, std::size_t begin, std::size_t end,
                                const Store::NodeAt& node_at) {
          return sources.reading_same(asked, begin, end, node_at);
        });
      });
}

void NodeList::readers_of(const NodeName& name, std::vector<std::size_t>& positions) const {
  for_each_run([&](const Run& run, std::size_t first, bool) {
    Store& store = *run.store;
    std::lock_guard<std::mutex> guard(store.lock);
    store.index_readers(run.offset, run.offset + run.size);
    store.readers.for_each(name, run.offset, run.offset + run.size, [&](std::size_t slot) {
      positions.push_back(first + slot - run.offset);
    });
  });
}

void NodeList::sources_meeting(const Node& source, std::vector<std::size_t>& positions) const {
  const QuerySlots::Asked asked(source);
  for_each_run([&](const Run& run, std::size_t first, bool) {
    Store& store = *run.store;
    std::lock_guard<std::mutex> guard(store.lock);
    store.index_sources(run.offset, run.offset + run.size);
    store.sources.for_each_meeting(
        asked, run.offset, run.offset + run.size, store.node_at(),
        [&](std::size_t slot) { positions.push_back(first + slot - run.offset); });
  });
}

NodeList::Slots::~Slots() {
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    Store* store = ranges_[i].store;
    if (i + 1 < ranges_.size() && ranges_[i + 1].store == store) continue;
    if (store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete store;
  }
}

namespace {

// Orders ranges by store, then slot.
template <class Range>
bool before(const Range& range, const void* store, std::size_t slot) {
  return std::less<const void*>()(range.store, store) || (range.store == store && range.end < slot);
}

}  // namespace

void NodeList::Slots::add(Store* store, std::size_t begin, std::size_t end) {
  // The first range of the store that meets or follows [begin, end).
  auto at = std::lower_bound(
      ranges_.begin(), ranges_.end(), begin,
      [&](const Range& range, std::size_t slot) { return before(range, store, slot); });
  const bool held = (at != ranges_.end() && at->store == store) ||
                    (at != ranges_.begin() && std::prev(at)->store == store);
  auto last = at;
  while (last != ranges_.end() && last->store == store && last->begin <= end) {
    begin = std::min(begin, last->begin);
    end = std::max(end, last->end);
    ++last;
  }
  if (last != at) {
    *at = Range{store, begin, end};
    ranges_.erase(std::next(at), last);
    return;
  }
  ranges_.insert(at, Range{store, begin, end});
  if (!held) store->refs.fetch_add(1, std::memory_order_relaxed);
}

void NodeList::Slots::add(const NodeList& list) {
  list.for_each_run([&](const Run& run, std::size_t, bool alone) {
    // Nodes no other list sees are not met again.
    if (!alone) add(run.store, run.offset, run.offset + run.size);
  });
}

void NodeList::Slots::add(Slots&& other) {
  if (ranges_.empty()) {
    ranges_.swap(other.ranges_);
    return;
  }
  for (const Range& range : other.ranges_) add(range.store, range.begin, range.end);
}

std::vector<std::pair<std::size_t, std::size_t>> NodeList::shared_positions() const {
  std::vector<std::pair<std::size_t, std::size_t>> shared;
  for_each_run([&](const Run& run, std::size_t first, bool alone) {
    if (alone) return;
    if (!shared.empty() && shared.back().second == first) {
      shared.back().second = first + run.size;
    } else {
      shared.emplace_back(first, first + run.size);
    }
  });
  return shared;
}

std::vector<std::pair<std::size_t, std::size_t>> NodeList::Slots::in(const NodeList& list) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  if (ranges_.empty()) return found;
  list.for_each_run([&](const Run& run, std::size_t first, bool) {
    auto range = std::lower_bound(
        ranges_.begin(), ranges_.end(), run.offset,
        [&](const Range& held, std::size_t slot) { return before(held, run.store, slot + 1); });
    for (; range != ranges_.end() && range->store == run.store; ++range) {
      const std::size_t begin = std::max(run.offset, range->begin);
      const std::size_t end = std::min(run.offset + run.size, range->end);
      if (range->begin >= run.offset + run.size) break;
      if (begin >= end) continue;
      const std::pair<std::size_t, std::size_t> at(first + begin - run.offset,
                                                   first + end - run.offset);
      if (!found.empty() && found.back().second == at.first) {
        found.back().second = at.second;
      } else {
        found.push_back(at);
      }
    }
  });
  return found;
}

bool operator==(const NodeList& a, const NodeList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const NodeList& a, const std::vector<Node>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace orvik::dsl
