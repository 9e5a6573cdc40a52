#include "orvik/dsl/built_prefix.hpp"

#include <atomic>
#include <optional>
#include <span>
#include <utility>

#include "name_check.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {

namespace {

// Re-points references to merged source nodes at the node they were merged
// into; the column part stays.
class MergedNodeRedirect final : public ValueNodeRefVisitor {
 public:
  explicit MergedNodeRedirect(const std::unordered_map<NodeName, NodeName>& survivors)
      : survivors_(survivors) {}

  void visit_value_node_refs_mut(ValueNodeRef& ref) override {
    auto it = survivors_.find(ref.node);
    if (it != survivors_.end()) ref.node = it->second;
  }

 private:
  const std::unordered_map<NodeName, NodeName>& survivors_;
};

// Gathers the node parts of references that name none of `names`, through
// the read-only twin of the redirect's walk, which sees every reference the
// redirect could change.
class UnresolvedRefs final : public ValueNodeRefVisitorImmutable {
 public:
  UnresolvedRefs(const std::unordered_map<NodeName, std::size_t>& names,
                 std::unordered_set<NodeName>& out)
      : names_(names), out_(out) {}

  void visit_value_node_refs(const ValueNodeRef& ref) override {
    if (!names_.contains(ref.node)) out_.insert(ref.node);
  }

 private:
  const std::unordered_map<NodeName, std::size_t>& names_;
  std::unordered_set<NodeName>& out_;
};

}  // namespace

BuiltPrefix::BuiltPrefix(const BuiltPrefix& other)
    : front_(other.front_),
      count_(other.count_),
      shift_(other.shift_),
      positions_(other.positions_),
      unresolved_(other.unresolved_) {
  // The sources are held as entries of this record's own positions.
  const auto own = [&](const Entry* entry) { return &*positions_.find(entry->first); };
  sources_.reserve(other.sources_.size());
  for (const auto& [key, entry] : other.sources_) sources_.emplace(key, own(entry));
  if (other.other_readings_ != nullptr) {
    other_readings_ = std::make_unique<std::unordered_multimap<SourceColumnKey, const Entry*>>();
    for (const auto& [key, entry] : *other.other_readings_)
      other_readings_->emplace(key, own(entry));
  }
}

BuiltPrefix& BuiltPrefix::operator=(const BuiltPrefix& other) {
  if (this != &other) *this = BuiltPrefix(other);
  return *this;
}

BuiltPrefix::BuiltPrefix(BuiltPrefix&& other) noexcept
    : front_(other.front_),
      count_(other.count_),
      shift_(other.shift_),
      positions_(std::move(other.positions_)),
      sources_(std::move(other.sources_)),
      other_readings_(std::move(other.other_readings_)),
      unresolved_(std::move(other.unresolved_)) {
  other.clear();
}

BuiltPrefix& BuiltPrefix::operator=(BuiltPrefix&& other) noexcept {
  if (this != &other) {
    front_ = other.front_;
    count_ = other.count_;
    shift_ = other.shift_;
    positions_ = std::move(other.positions_);
    sources_ = std::move(other.sources_);
    other_readings_ = std::move(other.other_readings_);
    unresolved_ = std::move(other.unresolved_);
    other.clear();
  }
  return *this;
}

template <class F>
bool BuiltPrefix::any_source(std::unordered_map<SourceColumnKey, const Entry*>::const_iterator it,
                             F&& f) const {
  if (f(it->second->second + shift_)) return true;
  if (other_readings_ == nullptr) return false;
  auto [first, last] = other_readings_->equal_range(it->first);
  for (; first != last; ++first) {
    if (f(first->second->second + shift_)) return true;
  }
  return false;
}

bool BuiltPrefix::query_reads_otherwise(const NodeList& nodes, const Node& source,
                                        const ColumnName* column) const {
  if (sources_.empty()) return false;
  std::optional<SourceColumnKey> key = source_column_key(source);
  if (!key) return false;
  if (column != nullptr) key->column = *column;
  auto it = sources_.find(*key);
  if (it == sources_.end()) return false;
  return any_source(it, [&](std::size_t position) {
    const Node& held = nodes[position];
    return is_query_source(held) && !picks_the_same(held, source);
  });
}

void BuiltPrefix::clear() noexcept {
  front_ = 0;
  count_ = 0;
  shift_ = 0;
  positions_.clear();
  sources_.clear();
  other_readings_.reset();
  unresolved_.clear();
}

void BuiltPrefix::prepended(std::size_t count) noexcept {
  // An empty record finishes the whole list next time anyway.
  if (count_ == 0) return;
  front_ += count;
  shift_ += count;
}

Expected<void, NameClash> BuiltPrefix::finish(NodeList& nodes) {
  // A list shorter than the record cannot be the one it describes.
  if (front_ + count_ > nodes.size()) clear();
  if (front_ > 0 && !finish_front(nodes)) {
    // The whole list again; a refused one keeps the record it had.
    BuiltPrefix kept = std::move(*this);
    Expected<void, NameClash> finished = finish_after_front(nodes);
    if (!finished) *this = std::move(kept);
    return finished;
  }
  return finish_after_front(nodes);
}

bool BuiltPrefix::finish_front(const NodeList& nodes) {
  const std::size_t count = front_;
  // Each new node bears a name of its own...
  std::vector<const Entry*> entries;
  entries.reserve(count);
  bool joins = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto [it, inserted] = positions_.try_emplace(nodes[i].name, i - shift_);
    if (!inserted) {
      joins = false;
      break;
    }
    entries.push_back(&*it);
  }
  // ...and each new source reads what no other source reads.
  std::vector<std::pair<SourceColumnKey, const Entry*>> keyed;
  std::unordered_multimap<SourceColumnKey, std::size_t> new_sources;
  for (std::size_t i = 0; joins && i < count; ++i) {
    std::optional<SourceColumnKey> key = source_column_key(nodes[i]);
    if (!key) continue;
    const auto same = [&](std::size_t position) {
      return reads_the_same(nodes[position], nodes[i]);
    };
    if (auto it = sources_.find(*key); it != sources_.end() && any_source(it, same)) {
      joins = false;
      break;
    }
    auto [first, last] = new_sources.equal_range(*key);
    for (; first != last; ++first) {
      if (same(first->second)) joins = false;
    }
    new_sources.emplace(*key, i);
    keyed.emplace_back(std::move(*key), entries[i]);
  }
  if (!joins) {
    for (std::size_t i = 0; i < entries.size(); ++i) positions_.erase(nodes[i].name);
    return false;
  }

  for (auto& [key, entry] : keyed) {
    auto [it, inserted] = sources_.try_emplace(std::move(key), entry);
    if (inserted) continue;
    if (other_readings_ == nullptr) {
      other_readings_ = std::make_unique<std::unordered_multimap<SourceColumnKey, const Entry*>>();
    }
    other_readings_->emplace(it->first, entry);
  }
  if (!unresolved_.empty()) {
    for (std::size_t i = 0; i < count; ++i) unresolved_.erase(nodes[i].name);
  }
  UnresolvedRefs unresolved(positions_, unresolved_);
  for (std::size_t i = 0; i < count; ++i) visit_value_node_refs(nodes[i].spec, unresolved);
  front_ = 0;
  count_ += count;
  return true;
}

Expected<void, NameClash> BuiltPrefix::finish_after_front(NodeList& nodes) {
  const std::size_t start = count_;

  // The first node of each name survives; a later one must be equal to it.
  // Every name is looked at before anything moves, so that a refused list
  // and its record stay as they were. All names are taken before any merge,
  // so a node named like a node merged away below is dropped too.
  // The entry of each new node that keeps its name, null for a repeat:
  // where its position goes when nodes move up (entries of a node-based map
  // stay where they are), without looking the name up again.
  std::vector<Entry*> entries;
  entries.reserve(nodes.size() - start);
  bool repeats = false;
  for (std::size_t i = start; i < nodes.size(); ++i) {
    auto [it, inserted] = positions_.try_emplace(nodes[i].name, i - shift_);
    if (inserted) {
      entries.push_back(&*it);
      continue;
    }
    const Node& first = nodes[it->second + shift_];
    if (first == nodes[i]) {
      entries.push_back(nullptr);
      repeats = true;
      continue;
    }
    NameClash refused =
        name_check::clash(name_check::Entry::of(first), name_check::Entry::of(nodes[i]));
    for (std::size_t j = start; j < i; ++j) {
      auto taken = positions_.find(nodes[j].name);
      if (taken != positions_.end() && taken->second == j - shift_) positions_.erase(taken);
    }
    return Unexpected(std::move(refused));
  }
  if (repeats) {
    std::span<Node> moved = nodes.edit(start);
    std::size_t kept = start;
    for (std::size_t i = start; i < moved.size(); ++i) {
      Entry* entry = entries[i - start];
      if (entry == nullptr) continue;
      if (kept != i) {
        entry->second = kept - shift_;
        entries[kept - start] = entry;
        moved[kept] = std::move(moved[i]);
      }
      ++kept;
    }
    nodes.truncate(kept);
  }

  // A source column reading what an earlier one reads (which may be a
  // finished one) collapses into it.
  std::unordered_map<NodeName, NodeName> survivors;
  for (std::size_t i = start; i < nodes.size(); ++i) {
    std::optional<SourceColumnKey> key = source_column_key(nodes[i]);
    if (!key) continue;
    const Entry* entry = entries[i - start];
    auto [it, inserted] = sources_.try_emplace(std::move(*key), entry);
    if (inserted) continue;
    const Node* same = nullptr;
    any_source(it, [&](std::size_t position) {
      if (!reads_the_same(nodes[position], nodes[i])) return false;
      same = &nodes[position];
      return true;
    });
    if (same != nullptr) {
      survivors.emplace(nodes[i].name, same->name);
    } else {
      if (other_readings_ == nullptr) {
        other_readings_ =
            std::make_unique<std::unordered_multimap<SourceColumnKey, const Entry*>>();
      }
      other_readings_->emplace(it->first, entry);
    }
  }

  if (!survivors.empty()) {
    MergedNodeRedirect redirect(survivors);
    bool earlier_refer = false;
    for (const auto& merged : survivors) {
      if (unresolved_.erase(merged.first) != 0) earlier_refer = true;
    }
    // Earlier nodes that name a merged node in advance change what they
    // refer to, nothing else.
    std::span<Node> moved = nodes.edit(start);
    std::size_t kept = start;
    for (std::size_t i = start; i < moved.size(); ++i) {
      if (survivors.contains(moved[i].name)) {
        positions_.erase(moved[i].name);
        continue;
      }
      visit_value_node_refs_mut(moved[i].spec, redirect);
      if (kept != i) {
        entries[i - start]->second = kept - shift_;
        moved[kept] = std::move(moved[i]);
      }
      ++kept;
    }
    nodes.truncate(kept);
    if (earlier_refer) {
      for (std::size_t i = 0; i < start; ++i) visit_value_node_refs_mut(moved[i].spec, redirect);
    }
  }

  // Names the earlier nodes referred to in advance may be borne now.
  if (!unresolved_.empty()) {
    for (std::size_t i = start; i < nodes.size(); ++i) unresolved_.erase(nodes[i].name);
  }
  UnresolvedRefs unresolved(positions_, unresolved_);
  for (std::size_t i = start; i < nodes.size(); ++i) {
    visit_value_node_refs(nodes[i].spec, unresolved);
  }
  count_ = nodes.size();
  return {};
}

const BuiltPrefix& SharedBuiltPrefix::get() const noexcept {
  static const BuiltPrefix kNothingBuilt;
  return record_ != nullptr ? *record_ : kNothingBuilt;
}

BuiltPrefix& SharedBuiltPrefix::to_change() {
  if (record_ == nullptr) {
    record_ = std::make_shared<BuiltPrefix>();
  } else if (record_.use_count() > 1) {
    record_ = std::make_shared<BuiltPrefix>(*record_);
  } else {
    // The last other holder let go (its release was acq_rel): what it did
    // with the record happened before what this one does now.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *record_;
}

}  // namespace orvik::dsl
