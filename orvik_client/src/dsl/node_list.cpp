#include "orvik/dsl/node_list.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "query_slots.hpp"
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
}  // namespace

struct NodeList::Store {
  // Room for `capacity` nodes, the first to be placed at `start`.
  Store(std::size_t start, std::size_t room)
      : capacity(room), nodes(std::allocator<Node>().allocate(room)), first(start), end(start) {
    names.reset(start);
    sources.reset(start);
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

  // Forgets the index entries of the nodes from the slot `slot` on, or
  // before it; under `lock` (or as the store's one list).
  void forget_from(std::size_t slot) {
    while (names.hi > std::max(slot, names.lo)) {
      --names.hi;
      names.forget(nodes[names.hi].name, names.hi);
    }
    if (names.lo >= names.hi) names.reset(std::min(names.lo, slot));
    while (sources.hi > std::max(slot, sources.lo)) sources.forget_back(node_at());
    if (sources.lo >= sources.hi) sources.reset(std::min(sources.lo, slot));
  }
  void forget_before(std::size_t slot) {
    while (names.lo < std::min(slot, names.hi)) {
      names.forget(nodes[names.lo].name, names.lo);
      ++names.lo;
    }
    if (names.lo >= names.hi) names.reset(std::max(names.hi, slot));
    while (sources.lo < std::min(slot, sources.hi)) sources.forget_front(node_at());
    if (sources.lo >= sources.hi) sources.reset(std::max(sources.hi, slot));
  }

  // Extends the name index over the slots [begin, end) (a list's nodes);
  // under `lock`.
  void index_names(std::size_t begin, std::size_t end) {
    if (!names.reaches(begin, end)) names.reset(begin);
    for (; names.lo > begin;) names.add_front(nodes[names.lo - 1].name);
    for (; names.hi < end;) names.add_back(nodes[names.hi].name);
  }
  // The same for the sources.
  void index_sources(std::size_t begin, std::size_t end) {
    if (!sources.reaches(begin, end)) sources.reset(begin);
    while (sources.lo > begin) sources.add_front(node_at());
    while (sources.hi < end) sources.add_back(node_at());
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
};

NodeList::NodeList(std::vector<Node> nodes) {
  if (nodes.empty()) return;
  store_ = new Store(0, nodes.size());
  std::uninitialized_move(nodes.begin(), nodes.end(), store_->nodes);
  store_->end.store(nodes.size(), std::memory_order_relaxed);
  size_ = nodes.size();
}

NodeList::NodeList(const NodeList& other) noexcept
    : store_(other.store_), offset_(other.offset_), size_(other.size_) {
  if (store_ != nullptr) store_->refs.fetch_add(1, std::memory_order_relaxed);
}

NodeList::NodeList(NodeList&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      size_(std::exchange(other.size_, 0)) {}

NodeList& NodeList::operator=(const NodeList& other) noexcept {
  Store* const store = other.store_;
  const std::size_t offset = other.offset_;
  const std::size_t size = other.size_;
  if (store != nullptr) store->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  store_ = store;
  offset_ = offset;
  size_ = size;
  return *this;
}

NodeList& NodeList::operator=(NodeList&& other) noexcept {
  if (this != &other) {
    release();
    store_ = std::exchange(other.store_, nullptr);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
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
  store_ = nullptr;
  offset_ = 0;
  size_ = 0;
}

const Node* NodeList::begin() const noexcept {
  return store_ == nullptr ? nullptr : store_->nodes + offset_;
}

bool NodeList::alone() const noexcept {
  return store_->refs.load(std::memory_order_acquire) == 1;
}

void NodeList::drop_from(std::size_t slot) noexcept {
  store_->forget_from(slot);
  const std::size_t end = store_->end.load(std::memory_order_relaxed);
  if (end > slot) {
    std::destroy(store_->nodes + slot, store_->nodes + end);
    store_->end.store(slot, std::memory_order_relaxed);
  }
}

void NodeList::drop_before(std::size_t slot) noexcept {
  store_->forget_before(slot);
  const std::size_t first = store_->first.load(std::memory_order_relaxed);
  if (first < slot) {
    std::destroy(store_->nodes + first, store_->nodes + slot);
    store_->first.store(slot, std::memory_order_relaxed);
  }
}

std::size_t NodeList::front_room() const noexcept {
  return offset_;
}

std::size_t NodeList::back_room() const noexcept {
  return store_ == nullptr ? 0 : store_->capacity - offset_ - size_;
}

void NodeList::move_to_new_store(std::size_t front, std::size_t back) {
  auto fresh = std::make_unique<Store>(front, front + size_ + back);
  if (store_ != nullptr) {
    if (alone()) {
      // What the indexes know of these nodes holds in the new store too,
      // the slots moved by as much as the nodes.
      drop_from(offset_ + size_);
      drop_before(offset_);
      const std::size_t by = front - offset_;
      fresh->names = std::move(store_->names);
      fresh->names.move_by(by);
      fresh->sources = std::move(store_->sources);
      fresh->sources.move_by(by);
      std::uninitialized_move_n(store_->nodes + offset_, size_, fresh->nodes + front);
    } else {
      std::uninitialized_copy_n(store_->nodes + offset_, size_, fresh->nodes + front);
    }
    fresh->end.store(front + size_, std::memory_order_relaxed);
  }
  const std::size_t size = size_;
  release();
  store_ = fresh.release();
  offset_ = front;
  size_ = size;
}

Node* NodeList::claim_back(std::size_t count) {
  const std::size_t end = offset_ + size_;
  if (store_ != nullptr && store_->capacity - end >= count) {
    std::size_t expected = end;
    if (store_->end.compare_exchange_strong(expected, end + count, std::memory_order_acq_rel)) {
      return store_->nodes + end;
    }
    if (alone()) {
      // Nodes past this list that no list sees any more.
      drop_from(end);
      store_->end.store(end + count, std::memory_order_relaxed);
      return store_->nodes + end;
    }
  }
  move_to_new_store(front_room(), std::max({count, size_, kLeastRoom}));
  store_->end.store(offset_ + size_ + count, std::memory_order_relaxed);
  return store_->nodes + offset_ + size_;
}

Node* NodeList::claim_front(std::size_t count) {
  if (store_ != nullptr && offset_ >= count) {
    std::size_t expected = offset_;
    if (store_->first.compare_exchange_strong(expected, offset_ - count,
                                              std::memory_order_acq_rel)) {
      return store_->nodes + offset_ - count;
    }
    if (alone()) {
      // Nodes before this list that no list sees any more.
      drop_before(offset_);
      store_->first.store(offset_ - count, std::memory_order_relaxed);
      return store_->nodes + offset_ - count;
    }
  }
  move_to_new_store(count + std::max(size_, kLeastRoom), back_room());
  store_->first.store(offset_ - count, std::memory_order_relaxed);
  return store_->nodes + offset_ - count;
}

void NodeList::push_back(Node node) {
  std::construct_at(claim_back(1), std::move(node));
  ++size_;
}

void NodeList::construct_from(Node* slots, std::size_t count, NodeList& other,
                              const std::vector<std::size_t>& left_out) {
  const bool moved = other.alone();
  Node* const from = other.store_->nodes + other.offset_;
  std::size_t built = 0;
  auto skipped = left_out.begin();
  try {
    for (std::size_t i = 0; built < count; ++i) {
      if (skipped != left_out.end() && *skipped == i) {
        ++skipped;
        continue;
      }
      if (moved) {
        std::construct_at(slots + built, std::move(from[i]));
      } else {
        std::construct_at(slots + built, std::as_const(from[i]));
      }
      ++built;
    }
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

void NodeList::take_in(NodeList&& other, const std::vector<std::size_t>& left_out, bool before) {
  if (empty() && left_out.empty()) {
    *this = std::move(other);
    return;
  }
  const std::size_t count = kept_count(other.size_, left_out);
  if (count > 0) {
    Node* slots = before ? claim_front(count) : claim_back(count);
    try {
      construct_from(slots, count, other, left_out);
    } catch (...) {
      // The room claimed goes back, as no list holds it.
      if (before) {
        store_->first.store(offset_, std::memory_order_relaxed);
      } else {
        store_->end.store(offset_ + size_, std::memory_order_relaxed);
      }
      throw;
    }
    if (before) offset_ -= count;
    size_ += count;
  }
  other.release();
}

Node NodeList::take_back() {
  const std::size_t last = offset_ + size_ - 1;
  if (!alone()) {
    Node node = store_->nodes[last];
    --size_;
    return node;
  }
  store_->forget_from(last);
  Node node = std::move(store_->nodes[last]);
  drop_from(last);
  --size_;
  return node;
}

void NodeList::truncate(std::size_t size) {
  if (size >= size_) return;
  if (alone()) drop_from(offset_ + size);
  size_ = size;
}

std::span<Node> NodeList::edit(std::size_t from) {
  if (size_ == 0) return {};
  if (!alone()) {
    move_to_new_store(front_room(), back_room());
  } else {
    drop_from(offset_ + size_);
    drop_before(offset_);
    store_->forget_from(offset_ + from);
  }
  return {store_->nodes + offset_, size_};
}

std::vector<Node> NodeList::into_vector() && {
  std::vector<Node> nodes;
  if (store_ == nullptr) return nodes;
  nodes.reserve(size_);
  Node* const first = store_->nodes + offset_;
  if (alone()) {
    std::move(first, first + size_, std::back_inserter(nodes));
  } else {
    nodes.assign(first, first + size_);
  }
  release();
  return nodes;
}

const Node* NodeList::first_named(const NodeName& name, std::size_t known_from,
                                  std::size_t known_to) const {
  if (size_ == 0) return nullptr;
  Store& store = *store_;
  const std::size_t begin = offset_;
  const std::size_t end = offset_ + size_;
  const std::size_t known_begin = begin + std::min(known_from, size_);
  const std::size_t known_end = std::max(known_begin, begin + std::min(known_to, size_));
  std::lock_guard<std::mutex> guard(store.lock);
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
      const auto read = [&](std::size_t from, std::size_t to) -> const Node* {
        for (std::size_t slot = from; slot < to; ++slot) {
          if (slot >= known_begin && slot < known_end) slot = known_end;
          if (slot < to && store.nodes[slot].name == name) return &store.nodes[slot];
        }
        return nullptr;
      };
      if (const Node* ahead = read(begin, ahead_end)) return ahead;
      if (reached && after_begin > ahead_end) {
        const std::size_t slot = index.find(name, ahead_end, after_begin);
        if (slot != kNoSlot) return &store.nodes[slot];
      }
      return read(after_begin, end);
    }
    store.index_names(begin, end);
  }
  const std::size_t slot = index.find(name, begin, end);
  return slot == kNoSlot ? nullptr : &store.nodes[slot];
}

bool NodeList::query_reads_otherwise(const Node& source, const ColumnName* column) const {
  if (size_ == 0) return false;
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  store.index_sources(offset_, offset_ + size_);
  return store.sources.reads_otherwise(source, column, offset_, offset_ + size_, store.node_at());
}

const Node* NodeList::query_reading_alike(const Node& source) const {
  if (size_ == 0) return nullptr;
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  store.index_sources(offset_, offset_ + size_);
  const std::size_t slot =
      store.sources.reading_alike(source, offset_, offset_ + size_, store.node_at());
  return slot == kNoSlot ? nullptr : &store.nodes[slot];
}

const Node* NodeList::source_alike(const Node& source) const {
  if (size_ == 0) return nullptr;
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  store.index_sources(offset_, offset_ + size_);
  std::size_t slot = kNoSlot;
  if (is_query_source(source)) {
    slot = store.sources.reading_alike(source, offset_, offset_ + size_, store.node_at());
    if (slot == kNoSlot ||
        source_column_text(store.nodes[slot]).view() == source_column_text(source).view()) {
      return slot == kNoSlot ? nullptr : &store.nodes[slot];
    }
  }
  // Another column's reading, or an HTTP source: one reading the same, if any.
  const std::size_t same =
      store.sources.reading_same(source, offset_, offset_ + size_, store.node_at());
  if (same != kNoSlot) slot = same;
  return slot == kNoSlot ? nullptr : &store.nodes[slot];
}

bool operator==(const NodeList& a, const NodeList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const NodeList& a, const std::vector<Node>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace orvik::dsl
