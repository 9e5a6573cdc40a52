#include "orvik/dsl/node_list.hpp"

#include "orvik/dsl/query_readings.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace orvik::dsl {

// Moving nodes between stores never fails halfway.
static_assert(std::is_nothrow_move_constructible_v<Node>);

namespace {

// The least room of a new store.
constexpr std::size_t kLeastRoom = 8;
// The most nodes past the name index that a lookup reads in place (a
// join's worth); past that the index takes them in.
constexpr std::size_t kReadInPlace = 64;

}  // namespace

struct NodeList::Store {
  explicit Store(std::size_t room) : capacity(room), nodes(std::allocator<Node>().allocate(room)) {}
  ~Store() {
    std::destroy_n(nodes, end.load(std::memory_order_relaxed));
    std::allocator<Node>().deallocate(nodes, capacity);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Forgets the index entries of the nodes from `position` on; under `lock`
  // (or as the store's one list).
  void forget_from(std::size_t position) {
    while (named > position) {
      --named;
      auto it = names.find(nodes[named].name);
      if (it != names.end() && it->second == named) names.erase(it);
    }
    while (sourced > position) {
      --sourced;
      sources.forget(nodes[sourced], sourced);
    }
  }

  // Indexes the SQL and GraphQL sources up to `size`; under `lock`.
  void index_sources(std::size_t size) {
    const auto node_of = [&](std::size_t position) -> const Node& { return nodes[position]; };
    for (; sourced < size; ++sourced) sources.add(nodes[sourced], sourced, node_of);
  }

  std::atomic<std::size_t> refs{1};
  // The nodes built: [0, end). A list appends in place by moving `end` from
  // its own size.
  std::atomic<std::size_t> end{0};
  const std::size_t capacity;
  Node* const nodes;

  // Guards the indexes, which lookups through any list sharing the store
  // extend.
  std::mutex lock;
  // The first position of each name among the nodes [0, named).
  std::size_t named = 0;
  std::unordered_map<NodeName, std::size_t> names;
  // The SQL and GraphQL sources among the nodes [0, sourced).
  std::size_t sourced = 0;
  QueryReadings<std::size_t> sources;
};

NodeList::NodeList(std::vector<Node> nodes) {
  if (nodes.empty()) return;
  store_ = new Store(nodes.size());
  std::uninitialized_move(nodes.begin(), nodes.end(), store_->nodes);
  store_->end.store(nodes.size(), std::memory_order_relaxed);
  size_ = nodes.size();
}

NodeList::NodeList(const NodeList& other) noexcept : store_(other.store_), size_(other.size_) {
  if (store_ != nullptr) store_->refs.fetch_add(1, std::memory_order_relaxed);
}

NodeList::NodeList(NodeList&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), size_(std::exchange(other.size_, 0)) {}

NodeList& NodeList::operator=(const NodeList& other) noexcept {
  Store* const store = other.store_;
  const std::size_t size = other.size_;
  if (store != nullptr) store->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  store_ = store;
  size_ = size;
  return *this;
}

NodeList& NodeList::operator=(NodeList&& other) noexcept {
  if (this != &other) {
    release();
    store_ = std::exchange(other.store_, nullptr);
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
  size_ = 0;
}

const Node* NodeList::begin() const noexcept {
  return store_ == nullptr ? nullptr : store_->nodes;
}

bool NodeList::alone() const noexcept {
  return store_->refs.load(std::memory_order_acquire) == 1;
}

void NodeList::drop_from(std::size_t size) noexcept {
  store_->forget_from(size);
  const std::size_t end = store_->end.load(std::memory_order_relaxed);
  if (end > size) {
    std::destroy(store_->nodes + size, store_->nodes + end);
    store_->end.store(size, std::memory_order_relaxed);
  }
}

void NodeList::move_to_new_store(std::size_t capacity) {
  auto fresh = std::make_unique<Store>(capacity);
  if (store_ != nullptr) {
    if (alone()) {
      // What the index knows of these nodes holds in the new store too.
      store_->forget_from(size_);
      fresh->named = store_->named;
      fresh->names = std::move(store_->names);
      fresh->sourced = store_->sourced;
      fresh->sources = std::move(store_->sources);
      std::uninitialized_move_n(store_->nodes, size_, fresh->nodes);
    } else {
      std::uninitialized_copy_n(store_->nodes, size_, fresh->nodes);
    }
    fresh->end.store(size_, std::memory_order_relaxed);
  }
  const std::size_t size = size_;
  release();
  store_ = fresh.release();
  size_ = size;
}

Node* NodeList::claim(std::size_t count) {
  if (store_ != nullptr && store_->capacity - size_ >= count) {
    std::size_t expected = size_;
    if (store_->end.compare_exchange_strong(expected, size_ + count, std::memory_order_acq_rel)) {
      return store_->nodes + size_;
    }
    if (alone()) {
      // Nodes past this list that no list sees any more.
      drop_from(size_);
      store_->end.store(size_ + count, std::memory_order_relaxed);
      return store_->nodes + size_;
    }
  }
  move_to_new_store(std::max({size_ + count, 2 * size_, kLeastRoom}));
  store_->end.store(size_ + count, std::memory_order_relaxed);
  return store_->nodes + size_;
}

void NodeList::push_back(Node node) {
  std::construct_at(claim(1), std::move(node));
  ++size_;
}

void NodeList::append(NodeList&& other, const std::vector<std::size_t>& left_out) {
  if (empty() && left_out.empty()) {
    *this = std::move(other);
    return;
  }
  const auto past = std::lower_bound(left_out.begin(), left_out.end(), other.size_);
  const std::size_t count = other.size_ - static_cast<std::size_t>(past - left_out.begin());
  if (count > 0) {
    const bool moved = other.alone();
    Node* slots = claim(count);
    std::size_t built = 0;
    auto skipped = left_out.begin();
    try {
      for (std::size_t i = 0; i < other.size_; ++i) {
        if (skipped != past && *skipped == i) {
          ++skipped;
          continue;
        }
        Node& node = other.store_->nodes[i];
        if (moved) {
          std::construct_at(slots + built, std::move(node));
        } else {
          std::construct_at(slots + built, std::as_const(node));
        }
        ++built;
      }
    } catch (...) {
      // A copy failed: the room claimed goes back, as no list holds it.
      std::destroy_n(slots, built);
      store_->end.store(size_, std::memory_order_relaxed);
      throw;
    }
    size_ += count;
  }
  other.release();
}

Node NodeList::take_back() {
  const std::size_t last = size_ - 1;
  if (!alone()) {
    Node node = store_->nodes[last];
    size_ = last;
    return node;
  }
  store_->forget_from(last);
  Node node = std::move(store_->nodes[last]);
  drop_from(last);
  size_ = last;
  return node;
}

void NodeList::truncate(std::size_t size) {
  if (size >= size_) return;
  if (alone()) drop_from(size);
  size_ = size;
}

std::span<Node> NodeList::edit(std::size_t from) {
  if (size_ == 0) return {};
  if (!alone()) {
    move_to_new_store(store_->capacity);
  } else {
    drop_from(size_);
    store_->forget_from(from);
  }
  return {store_->nodes, size_};
}

std::vector<Node> NodeList::into_vector() && {
  std::vector<Node> nodes;
  if (store_ == nullptr) return nodes;
  nodes.reserve(size_);
  if (alone()) {
    std::move(store_->nodes, store_->nodes + size_, std::back_inserter(nodes));
  } else {
    nodes.assign(begin(), end());
  }
  release();
  return nodes;
}

const Node* NodeList::first_named(const NodeName& name, std::size_t front) const {
  if (size_ == 0) return nullptr;
  front = std::min(front, size_);
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  if (store.named < size_) {
    const std::size_t unindexed = std::max(front, store.named);
    if (size_ - unindexed <= kReadInPlace) {
      if (store.named > front) {
        auto it = store.names.find(name);
        if (it != store.names.end()) return &store.nodes[it->second];
      }
      for (std::size_t i = unindexed; i < size_; ++i) {
        if (store.nodes[i].name == name) return &store.nodes[i];
      }
      return nullptr;
    }
    for (; store.named < size_; ++store.named) {
      store.names.try_emplace(store.nodes[store.named].name, store.named);
    }
  }
  auto it = store.names.find(name);
  return it != store.names.end() && it->second < size_ ? &store.nodes[it->second] : nullptr;
}

bool NodeList::query_reads_otherwise(const Node& source, const ColumnName* column) const {
  if (size_ == 0) return false;
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  store.index_sources(size_);
  return store.sources.reads_otherwise(
      source, column, [&](std::size_t position) -> const Node& { return store.nodes[position]; },
      [&](std::size_t position) { return position < size_; });
}

const Node* NodeList::query_reading_alike(const Node& source) const {
  if (size_ == 0) return nullptr;
  Store& store = *store_;
  std::lock_guard<std::mutex> guard(store.lock);
  store.index_sources(size_);
  return store.sources.reading_alike(
      source, [&](std::size_t position) -> const Node& { return store.nodes[position]; },
      [&](std::size_t position) { return position < size_; });
}

bool operator==(const NodeList& a, const NodeList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const NodeList& a, const std::vector<Node>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace orvik::dsl
