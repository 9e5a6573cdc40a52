#include "orvik/dsl/built_prefix.hpp"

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

BuiltPrefix& BuiltPrefix::operator=(const BuiltPrefix& other) noexcept {
  if (this != &other) clear();
  return *this;
}

BuiltPrefix::BuiltPrefix(BuiltPrefix&& other) noexcept
    : count_(other.count_),
      positions_(std::move(other.positions_)),
      readings_(std::move(other.readings_)),
      queries_(std::move(other.queries_)),
      query_entries_(std::move(other.query_entries_)),
      queried_(other.queried_),
      unresolved_(std::move(other.unresolved_)) {
  other.clear();
}

BuiltPrefix& BuiltPrefix::operator=(BuiltPrefix&& other) noexcept {
  if (this != &other) {
    count_ = other.count_;
    positions_ = std::move(other.positions_);
    readings_ = std::move(other.readings_);
    queries_ = std::move(other.queries_);
    query_entries_ = std::move(other.query_entries_);
    queried_ = other.queried_;
    unresolved_ = std::move(other.unresolved_);
    other.clear();
  }
  return *this;
}

namespace {

// Reads the finished node of an entry of the positions.
struct NodeAt {
  const NodeList& nodes;
  const Node& operator()(const std::size_t* entry) const { return nodes[*entry]; }
};

bool every_entry(const std::size_t* /*entry*/) {
  return true;
}

}  // namespace

void BuiltPrefix::index_queries(const NodeList& nodes) {
  const NodeAt node_at{nodes};
  for (; queried_ < query_entries_.size(); ++queried_) {
    const std::size_t* entry = query_entries_[queried_];
    queries_.add(node_at(entry), entry, node_at);
  }
}

bool BuiltPrefix::query_reads_otherwise(const NodeList& nodes, const Node& source,
                                        const ColumnName* column) {
  index_queries(nodes);
  return queries_.reads_otherwise(source, column, NodeAt{nodes}, every_entry);
}

const Node* BuiltPrefix::query_reading_alike(const NodeList& nodes, const Node& source) {
  index_queries(nodes);
  return queries_.reading_alike(source, NodeAt{nodes}, every_entry);
}

void BuiltPrefix::clear() noexcept {
  count_ = 0;
  positions_.clear();
  readings_.clear();
  queries_.clear();
  query_entries_.clear();
  queried_ = 0;
  unresolved_.clear();
}

Expected<void, NameClash> BuiltPrefix::finish(NodeList& nodes) {
  // A list shorter than the record cannot be the one it describes.
  if (count_ > nodes.size()) clear();
  const std::size_t start = count_;

  // The first node of each name survives; a later one must be equal to it.
  // Every name is looked at before anything moves, so that a refused list
  // and its record stay as they were. All names are taken before any merge,
  // so a node named like a node merged away below is dropped too.
  // The entry of each new node that keeps its name, null for a repeat:
  // where its position goes when nodes move up (entries of a node-based map
  // stay where they are), without looking the name up again.
  std::vector<std::size_t*> entries;
  entries.reserve(nodes.size() - start);
  bool repeats = false;
  std::size_t sources = 0;
  for (std::size_t i = start; i < nodes.size(); ++i) {
    if (is_source_column(nodes[i])) ++sources;
    auto [it, inserted] = positions_.try_emplace(nodes[i].name, i);
    if (inserted) {
      entries.push_back(&it->second);
      continue;
    }
    if (nodes[it->second] == nodes[i]) {
      entries.push_back(nullptr);
      repeats = true;
      continue;
    }
    NameClash refused = name_check::clash(name_check::Entry::of(nodes[it->second]),
                                          name_check::Entry::of(nodes[i]));
    for (std::size_t j = start; j < i; ++j) {
      auto taken = positions_.find(nodes[j].name);
      if (taken != positions_.end() && taken->second == j) positions_.erase(taken);
    }
    return Unexpected(std::move(refused));
  }
  if (repeats) {
    std::span<Node> moved = nodes.edit(start);
    std::size_t kept = start;
    for (std::size_t i = start; i < moved.size(); ++i) {
      std::size_t* entry = entries[i - start];
      if (entry == nullptr) continue;
      if (kept != i) {
        *entry = kept;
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
  const NodeAt node_at{nodes};
  readings_.reserve(readings_.size() + sources);
  for (std::size_t i = start; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    if (!is_source_column(node)) continue;
    const std::size_t hash = reads_hash(node);
    const std::size_t* const* same = readings_.find(
        hash, [&](const std::size_t* entry) { return reads_the_same(node_at(entry), node); });
    if (same != nullptr) {
      survivors.emplace(node.name, node_at(*same).name);
      continue;
    }
    const std::size_t* entry = entries[i - start];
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
      visit_value_node_refs_mut(moved[i].spec, redirect);
      if (kept != i) {
        *entries[i - start] = kept;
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

}  // namespace orvik::dsl
