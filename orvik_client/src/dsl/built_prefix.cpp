#include "orvik/dsl/built_prefix.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "name_check.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl {

namespace {

// Re-points references to merged source nodes at the node they were merged
// into; the column part stays. Walked through `visit_node_refs_mut`: a
// table's own column named like a merged node stays the table's.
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

// Gathers the node parts of references to names that `bears(name)` says
// no node bears, through the read-only twin of the redirect's walk
// (`visit_node_refs`), which sees every reference the redirect could change.
template <class Bears>
class UnresolvedRefs final : public ValueNodeRefVisitorImmutable {
 public:
  UnresolvedRefs(Bears bears, std::unordered_set<NodeName>& out)
      : bears_(std::move(bears)), out_(out) {}

  void visit_value_node_refs(const ValueNodeRef& ref) override {
    if (!bears_(ref.node)) out_.insert(ref.node);
  }

 private:
  Bears bears_;
  std::unordered_set<NodeName>& out_;
};

// The first position that `within(position)` admits of a source of `list`
// reading what `source` reads, found through the list's index of sources;
// `met` is room for the candidates.
template <class Within>
std::optional<std::size_t> reading_same_in(const NodeList& list, const Node& source,
                                           Within&& within, std::vector<std::size_t>& met) {
  met.clear();
  list.sources_meeting(source, met);
  for (std::size_t position : met) {
    if (within(position) && reads_the_same(list[position], source)) return position;
  }
  return std::nullopt;
}

}  // namespace

BuiltPrefix::BuiltPrefix(const BuiltPrefix& other)
    : front_(other.front_),
      count_(other.count_),
      shift_(other.shift_),
      indexed_begin_(other.indexed_begin_),
      indexed_count_(other.indexed_count_),
      positions_(other.positions_),
      readings_(other.readings_),
      query_entries_(other.query_entries_),
      unresolved_(other.unresolved_),
      incoming_(other.incoming_) {
  // The sources are held as entries of this record's own positions; the
  // query index is made again as it is asked.
  const auto own = [&](const Entry* entry) -> const Entry* {
    return &*positions_.find(entry->first);
  };
  readings_.repoint(own);
  for (const Entry*& entry : query_entries_) entry = own(entry);
}

BuiltPrefix& BuiltPrefix::operator=(const BuiltPrefix& other) {
  if (this != &other) *this = BuiltPrefix(other);
  return *this;
}

BuiltPrefix::BuiltPrefix(BuiltPrefix&& other) noexcept
    : front_(other.front_),
      count_(other.count_),
      shift_(other.shift_),
      indexed_begin_(other.indexed_begin_),
      indexed_count_(other.indexed_count_),
      positions_(std::move(other.positions_)),
      readings_(std::move(other.readings_)),
      query_entries_(std::move(other.query_entries_)),
      queries_(std::move(other.queries_)),
      queried_(other.queried_),
      unresolved_(std::move(other.unresolved_)),
      incoming_(std::move(other.incoming_)) {
  other.clear();
}

BuiltPrefix& BuiltPrefix::operator=(BuiltPrefix&& other) noexcept {
  if (this != &other) {
    front_ = other.front_;
    count_ = other.count_;
    shift_ = other.shift_;
    indexed_begin_ = other.indexed_begin_;
    indexed_count_ = other.indexed_count_;
    positions_ = std::move(other.positions_);
    readings_ = std::move(other.readings_);
    query_entries_ = std::move(other.query_entries_);
    queries_ = std::move(other.queries_);
    queried_ = other.queried_;
    unresolved_ = std::move(other.unresolved_);
    incoming_ = std::move(other.incoming_);
    other.clear();
  }
  return *this;
}

void BuiltPrefix::index_queries(const NodeList& nodes) const {
  const auto node_at = [&](const Entry* entry) -> const Node& { return node_of(nodes, entry); };
  // Those put in front come after the appended ones, so the first of a
  // reading is found by position.
  const auto before = [&](const Entry* a, const Entry* b) { return earlier(a, b); };
  for (; queried_ < query_entries_.size(); ++queried_) {
    const Entry* entry = query_entries_[queried_];
    queries_.add(node_at(entry), entry, node_at, before);
  }
}

std::optional<std::size_t> BuiltPrefix::indexed_position(const NodeList& nodes,
                                                         const NodeName& name) const {
  if (indexed_count_ == 0) return std::nullopt;
  const std::size_t position = nodes.position_named(name);
  if (position < nodes.size() && in_indexed(position)) return position;
  return std::nullopt;
}

std::optional<std::size_t> BuiltPrefix::indexed_reading_same(const NodeList& nodes,
                                                             const Node& source,
                                                             std::vector<std::size_t>& met) const {
  if (indexed_count_ == 0) return std::nullopt;
  return reading_same_in(
      nodes, source, [&](std::size_t position) { return in_indexed(position); }, met);
}

// With an indexed range, the list's indexes answer for every source: each is
// finished.
bool BuiltPrefix::query_reads_otherwise(const NodeList& nodes, const Node& source,
                                        const ColumnName* column) const {
  if (indexed()) return nodes.query_reads_otherwise(source, column);
  std::lock_guard<std::mutex> guard(queries_lock_);
  index_queries(nodes);
  return queries_.reads_otherwise(
      source, column, [&](const Entry* entry) -> const Node& { return node_of(nodes, entry); });
}

const Node* BuiltPrefix::query_reading_alike(const NodeList& nodes, const Node& source) const {
  if (indexed()) return nodes.query_reading_alike(source);
  std::lock_guard<std::mutex> guard(queries_lock_);
  index_queries(nodes);
  return queries_.reading_alike(
      source, [&](const Entry* entry) -> const Node& { return node_of(nodes, entry); });
}

const Node* BuiltPrefix::source_alike(const NodeList& nodes, const Node& source) const {
  if (indexed()) return nodes.source_alike(source);
  return source_reading_alike(
      source, [&] { return query_reading_alike(nodes, source); },
      [&]() -> const Node* {
        const Entry* const* same = readings_.find(reads_hash(source), [&](const Entry* entry) {
          return reads_the_same(node_of(nodes, entry), source);
        });
        return same != nullptr ? &node_of(nodes, *same) : nullptr;
      });
}

void BuiltPrefix::leave_out_read(NodeList& incoming, Table& table, const NodeList& nodes) const {
  if (readings_.empty() && !indexed()) return;
  std::unordered_map<NodeName, NodeName> survivors;
  std::vector<std::size_t> met;
  for (const Node& node : incoming) {
    if (!is_source_column(node)) continue;
    const Entry* const* same = readings_.find(reads_hash(node), [&](const Entry* entry) {
      return reads_the_same(node_of(nodes, entry), node);
    });
    const Node* finished = same != nullptr ? &node_of(nodes, *same) : nullptr;
    if (finished == nullptr) {
      if (std::optional<std::size_t> at = indexed_reading_same(nodes, node, met)) {
        finished = &nodes[*at];
      }
    }
    // A finished node that names it in advance reads it under that name:
    // finishing sees to that one.
    if (finished == nullptr || unresolved_.contains(node.name)) continue;
    if (finished->metadata == node.metadata) survivors.emplace(node.name, finished->name);
  }
  if (survivors.empty()) return;
  MergedNodeRedirect redirect(survivors);
  std::span<Node> moved = incoming.edit();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    if (survivors.contains(moved[i].name)) continue;
    visit_node_refs_mut(moved[i].spec, redirect);
    if (kept != i) moved[kept] = std::move(moved[i]);
    ++kept;
  }
  incoming.truncate(kept);
  visit_node_refs_mut(table, redirect);
}

bool BuiltPrefix::tail_finished(const NodeList& nodes) const {
  // Past a few, the record is taken in after all: every later finish would
  // look at them again.
  constexpr std::size_t kMostUnrecorded = 8;
  if (incoming_ || front_ != 0 || count_ > nodes.size() ||
      nodes.size() - count_ > kMostUnrecorded) {
    return false;
  }
  for (std::size_t i = count_; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (is_source_column(node) || positions_.contains(node.name)) return false;
    if (indexed()) {
      // The first node of its name is itself, or it is named like one
      // before it.
      if (nodes.position_named(node.name) != i) return false;
      continue;
    }
    for (std::size_t j = count_; j < i; ++j) {
      if (nodes[j].name == node.name) return false;
    }
  }
  return true;
}

void BuiltPrefix::clear() noexcept {
  front_ = 0;
  count_ = 0;
  shift_ = 0;
  indexed_begin_ = 0;
  indexed_count_ = 0;
  positions_.clear();
  readings_.clear();
  query_entries_.clear();
  queries_.clear();
  queried_ = 0;
  unresolved_.clear();
  incoming_.reset();
}

void BuiltPrefix::prepended(std::size_t count) noexcept {
  incoming_.reset();
  // An empty record finishes the whole list next time anyway.
  if (count_ == 0) return;
  front_ += count;
  shift_ += count;
}

Expected<void, NameClash> BuiltPrefix::finish(NodeList& nodes) {
  // A list shorter than the record cannot be the one it describes.
  if (front_ + count_ > nodes.size()) clear();
  if (incoming_) {
    if (std::optional<std::unordered_set<NodeName>> unresolved = incoming_joins(nodes)) {
      take_in_indexed(incoming_->to, std::move(*unresolved));
    }
    incoming_.reset();
  }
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
  // The list from the finished nodes on, for the indexed range: the list's
  // indexes find the first node of a name or reading, which would be one
  // put in front.
  NodeList finished;
  if (indexed()) {
    finished = nodes;
    finished.erase(0, count);
  }
  std::vector<std::size_t> met;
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
    if (indexed() && in_indexed(count + finished.position_named(nodes[i].name))) {
      joins = false;
      break;
    }
  }
  // ...and each new source reads what no other source reads, finished or
  // put in front with it.
  std::vector<std::pair<std::size_t, const Entry*>> added;
  for (std::size_t i = 0; joins && i < count; ++i) {
    const Node& node = nodes[i];
    if (!is_source_column(node)) continue;
    const std::size_t hash = reads_hash(node);
    if (readings_.find(hash, [&](const Entry* entry) {
          return reads_the_same(node_of(nodes, entry), node);
        }) != nullptr) {
      joins = false;
      break;
    }
    if (indexed() &&
        reading_same_in(
            finished, node, [&](std::size_t at) { return in_indexed(count + at); }, met)) {
      joins = false;
      break;
    }
    readings_.insert(hash, entries[i]);
    added.emplace_back(hash, entries[i]);
  }
  if (!joins) {
    for (const auto& [hash, entry] : added) readings_.erase(hash, entry);
    for (std::size_t i = 0; i < entries.size(); ++i) positions_.erase(nodes[i].name);
    return false;
  }

  for (std::size_t i = 0; i < count; ++i) {
    if (is_query_source(nodes[i])) query_entries_.push_back(entries[i]);
  }
  if (!unresolved_.empty()) {
    for (std::size_t i = 0; i < count; ++i) unresolved_.erase(nodes[i].name);
  }
  UnresolvedRefs unresolved([&](const NodeName& name) { return bears(nodes, name); }, unresolved_);
  for (std::size_t i = 0; i < count; ++i) visit_node_refs(nodes[i].spec, unresolved);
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
  std::size_t sources = 0;
  for (std::size_t i = start; i < nodes.size(); ++i) {
    if (is_source_column(nodes[i])) ++sources;
    auto [it, inserted] = positions_.try_emplace(nodes[i].name, i - shift_);
    std::size_t first_at = it->second + shift_;
    if (inserted) {
      const std::optional<std::size_t> indexed_at = indexed_position(nodes, nodes[i].name);
      if (!indexed_at) {
        entries.push_back(&*it);
        continue;
      }
      positions_.erase(it);
      first_at = *indexed_at;
    }
    const Node& first = nodes[first_at];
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
  // finished one) collapses into it: found by what it reads, never compared
  // with the other readings of its column.
  std::unordered_map<NodeName, NodeName> survivors;
  readings_.reserve(readings_.size() + sources);
  std::vector<std::size_t> met;
  for (std::size_t i = start; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (!is_source_column(node)) continue;
    const std::size_t hash = reads_hash(node);
    const Entry* const* same = readings_.find(
        hash, [&](const Entry* entry) { return reads_the_same(node_of(nodes, entry), node); });
    if (same != nullptr) {
      survivors.emplace(node.name, node_of(nodes, *same).name);
      continue;
    }
    if (std::optional<std::size_t> at = indexed_reading_same(nodes, node, met)) {
      survivors.emplace(node.name, nodes[*at].name);
      continue;
    }
    const Entry* entry = entries[i - start];
    readings_.insert(hash, entry);
    if (is_query_source(node)) query_entries_.push_back(entry);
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
      visit_node_refs_mut(moved[i].spec, redirect);
      if (kept != i) {
        entries[i - start]->second = kept - shift_;
        moved[kept] = std::move(moved[i]);
      }
      ++kept;
    }
    nodes.truncate(kept);
    if (earlier_refer) {
      for (std::size_t i = 0; i < start; ++i) visit_node_refs_mut(moved[i].spec, redirect);
    }
  }

  // Names the earlier nodes referred to in advance may be borne now.
  if (!unresolved_.empty()) {
    for (std::size_t i = start; i < nodes.size(); ++i) unresolved_.erase(nodes[i].name);
  }
  UnresolvedRefs unresolved([&](const NodeName& name) { return bears(nodes, name); }, unresolved_);
  for (std::size_t i = start; i < nodes.size(); ++i) {
    visit_node_refs(nodes[i].spec, unresolved);
  }
  count_ = nodes.size();
  return {};
}

void BuiltPrefix::incoming_after(std::size_t from, std::size_t to, Incoming incoming) {
  incoming_ = PendingIncoming{from, to, std::move(incoming)};
}

std::optional<std::unordered_set<NodeName>> BuiltPrefix::incoming_joins(
    const NodeList& nodes) const {
  // Named apart rather than bound as a structure: lambdas below capture
  // them, which clang before 16 refuses for structured bindings.
  const std::size_t from = incoming_->from;
  const std::size_t to = incoming_->to;
  const Incoming& incoming = incoming_->incoming;
  if (front_ != 0 || count_ > from || from > to || to > nodes.size()) return std::nullopt;
  // The incoming nodes alone: the list's indexes find the first node of a
  // name or reading, which would be one before them.
  NodeList after = nodes;
  after.erase(0, from);
  std::vector<std::size_t> met;
  // Whether a source of `after` but the one at `except` reads what `source`
  // reads.
  const auto read_after = [&](const Node& source, std::size_t except) {
    return reading_same_in(
               after, source, [&](std::size_t at) { return at != except && at < to - from; }, met)
        .has_value();
  };
  for (std::size_t i = 0; i < from; ++i) {
    const Node& node = nodes[i];
    if (after.position_named(node.name) < to - from) return std::nullopt;
    if (is_source_column(node) && read_after(node, to)) return std::nullopt;
  }
  for (std::size_t position : incoming.changed) {
    if (position < from || position >= to) return std::nullopt;
    if (read_after(nodes[position], position - from)) return std::nullopt;
  }

  // The references of the nodes before `from` are few; those of the
  // incoming nodes that no incoming node bears, the incoming side knows.
  std::unordered_set<NodeName> unresolved;
  const auto bears = [&](const NodeName& name) { return nodes.position_named(name) < to; };
  UnresolvedRefs gather(bears, unresolved);
  for (std::size_t i = 0; i < from; ++i) visit_node_refs(nodes[i].spec, gather);
  for (const NodeName& name : incoming.referred) {
    if (!unresolved.contains(name) && !bears(name)) unresolved.insert(name);
  }
  return unresolved;
}

void BuiltPrefix::take_in_indexed(std::size_t to, std::unordered_set<NodeName> unresolved) {
  // A range there already goes on to take in the nodes after it.
  const std::size_t begin = indexed() ? indexed_begin_ + shift_ : count_;
  indexed_begin_ = begin - shift_;
  indexed_count_ = to - begin;
  count_ = to;
  unresolved_ = std::move(unresolved);
}

const BuiltPrefix& SharedBuiltPrefix::nothing_built() noexcept {
  static const BuiltPrefix kNothingBuilt;
  return kNothingBuilt;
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
