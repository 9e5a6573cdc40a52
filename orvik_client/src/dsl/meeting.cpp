#include "meeting.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#ifdef ORVIK_TEST_HOOKS
#include "orvik/dsl/meeting_breach.hpp"
#endif
#include "orvik/graph/node_hash.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/support/hash.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl::meeting {
namespace {

// The column a source column reads (its node's own name when it names
// none); empty for the other kinds.
ColumnName source_column(const Node& node) {
  return std::visit(
      [&](const auto& spec) -> ColumnName {
        if constexpr (SourceColumnKind<std::decay_t<decltype(spec)>>) {
          return spec.column_name_or(node.name);
        } else {
          return ColumnName();
        }
      },
      node.spec);
}

void set_source_column(Node& node, ColumnName column) {
  std::visit(
      [&](auto& spec) {
        if constexpr (SourceColumnKind<std::decay_t<decltype(spec)>>) {
          spec.set_column_name(std::move(column));
        }
      },
      node.spec);
}

// splitmix64's step: spreads a hash over all its bits, and gives the next
// one to try when a name made of it is taken.
std::uint64_t mix(std::uint64_t hash) {
  return spread_bits(hash + 0x9e3779b97f4a7c15ULL);
}

// What a query source reads besides its column's name, hashed: equal
// sources hash alike, in every process.
std::uint64_t reading_hash(const Node& source) {
  StableHash hash;
  hash.add(spec_type_name(source.spec));
  std::visit(
      [&](const auto& spec) {
        using Spec = std::decay_t<decltype(spec)>;
        if constexpr (std::is_same_v<Spec, SqlValueNode>) {
          hash.add(spec.data_view_name.view()).add(to_string(spec.data_type));
          hash.add(spec.sql_projection);
        } else if constexpr (std::is_same_v<Spec, GraphQlArrayParam>) {
          hash.add(spec.data_view_name.view()).add(to_string(spec.data_type));
          hash.add(spec.param_name).add(spec.value);
        }
      },
      source.spec);
  return mix(hash.value());
}

// `prefix` + "@" + 7 characters of the generated names' alphabet taken
// from `hash`.
template <class Name>
Name hashed_name(std::string_view prefix, std::uint64_t hash) {
  const auto put_suffix = [&](char* at) {
    *at++ = '@';
    for (std::size_t i = 0; i < kRandIdLength; ++i) {
      *at++ = kRandIdAlphabet[hash % kRandIdAlphabet.size()];
      hash /= kRandIdAlphabet.size();
    }
  };
  // A name is made once, of a short text mostly: built in place then.
  constexpr std::size_t kInPlace = 96;
  const std::size_t size = prefix.size() + 1 + kRandIdLength;
  if (size <= kInPlace) {
    char text[kInPlace];
    prefix.copy(text, prefix.size());
    put_suffix(text + prefix.size());
    return Name(std::string_view(text, size));
  }
  std::string text(size, '\0');
  prefix.copy(text.data(), prefix.size());
  put_suffix(text.data() + prefix.size());
  return Name(std::move(text));
}

// A source that names its column anew: the column its readers read, the
// one it names now, and the adapter table non-selecting readers read it
// through (empty until one needs it).
struct OwnColumn {
  ColumnName before;
  ColumnName after;
  NodeName adapter;
  // A source taken out before the meeting (Found::settled_before).
  bool taken_out;
  // The re-selection (Settling::reselection) that chose it, if any: the
  // last one when it is still chosen there.
  std::size_t chosen_in = 0;
};

bool starts_with_a_selection(const Table& table) {
  return !table.table_operations.empty() &&
         std::holds_alternative<table_op::Select>(table.table_operations[0]);
}

// Whether `node` is what `entry` holds, names aside: the node a current
// table becomes has no metadata.
bool same_content(const Node& node, const name_check::Entry& entry) {
  if (entry.node != nullptr) {
    return node.metadata == entry.node->metadata && node.spec == entry.node->spec;
  }
  const Table* table = std::get_if<Table>(&node.spec);
  return table != nullptr && !node.metadata && *table == *entry.table;
}

// The hash a source kept apart is named from: what it reads under
// `column`, and its metadata.
std::uint64_t source_hash(const Node& source, const ColumnName& column) {
  std::size_t hash = combine_hash(picks_hash(source), column.shared_text().hash());
  if (const std::optional<NodeMetadata>& metadata = source.metadata) {
    const std::optional<bool>& excluded = metadata->exclude_from_output;
    hash = combine_hash(hash, excluded ? 2 + static_cast<std::size_t>(*excluded) : 1);
    if (metadata->source) hash = combine_hash(hash, std::hash<std::string>()(*metadata->source));
  }
  return hash;
}

// Names looked up by text: a few (the common incoming side) searched in
// place, told apart by their kept hashes, more through a hash table.
template <class Name, class Value = std::size_t>
class NameIndex {
 public:
  static constexpr std::size_t kSearchedInPlace = 32;

  // The value of `name`, or null.
  const Value* find(const Name& name) const {
    if (!table_.empty()) {
      auto it = table_.find(name);
      return it == table_.end() ? nullptr : &it->second;
    }
    const std::size_t hash = name.shared_text().hash();
    for (const Entry& entry : few_) {
      if (entry.hash == hash && entry.name == name) return &entry.value;
    }
    return nullptr;
  }
  bool contains(const Name& name) const { return find(name) != nullptr; }
  bool empty() const { return few_.empty() && table_.empty(); }
  // Room for `count` names, where they are searched in place.
  void reserve(std::size_t count) {
    if (table_.empty()) few_.reserve(std::min(count, kSearchedInPlace));
  }
  // Calls `f(name, value)` for each name, in no order.
  template <class F>
  void for_each(F&& f) const {
    for (const Entry& entry : few_) f(entry.name, entry.value);
    for (const auto& [name, value] : table_) f(name, value);
  }
  // Adds `name` with `value` unless it is there; the value it has.
  Value add(const Name& name, Value value) {
    if (const Value* known = find(name)) return *known;
    if (table_.empty() && few_.size() < kSearchedInPlace) {
      // Room for a few at once: the common side is a table's sources.
      if (few_.empty()) few_.reserve(kSearchedInPlace / 2);
      few_.push_back(Entry{name, name.shared_text().hash(), value});
      return value;
    }
    if (table_.empty()) {
      table_.reserve(2 * kSearchedInPlace);
      for (Entry& entry : few_) table_.emplace(std::move(entry.name), entry.value);
      few_.clear();
    }
    table_.emplace(name, value);
    return value;
  }

 private:
  struct Entry {
    Name name;
    std::size_t hash;
    Value value;
  };
  std::vector<Entry> few_;
  std::unordered_map<Name, Value> table_;
};

// Whether two column names have one text, told apart first by the hashes
// their texts keep (names compared in place, no index made).
bool same_column(const ColumnName& a, const ColumnName& b) {
  return a.shared_text().hash() == b.shared_text().hash() && a == b;
}

// The first two references of `read` to one column name from two nodes,
// if any.
std::optional<std::pair<const ValueNodeRef*, const ValueNodeRef*>> read_twice(const Table& read) {
  const std::vector<ValueNodeRef>& inputs = read.value_nodes;
  // Most tables read one node (a join's, a union's, a fork's): told at once.
  if (std::all_of(inputs.begin(), inputs.end(),
                  [&](const ValueNodeRef& ref) { return ref.node == inputs.front().node; })) {
    return std::nullopt;
  }
  // A constructor's table reads a few sources, each its own column: those
  // are compared in place, by their kept hashes, with no index made.
  if (inputs.size() <= NameIndex<ColumnName>::kSearchedInPlace) {
    for (std::size_t j = 1; j < inputs.size(); ++j) {
      const ValueNodeRef& ref = inputs[j];
      for (std::size_t i = 0; i < j; ++i) {
        const ValueNodeRef& first = inputs[i];
        if (same_column(first.column, ref.column)) {
          if (first.node != ref.node) return std::pair{&first, &ref};
          break;
        }
      }
    }
    return std::nullopt;
  }
  NameIndex<ColumnName, const ValueNodeRef*> from;
  from.reserve(inputs.size());
  for (const ValueNodeRef& ref : inputs) {
    const ValueNodeRef* first = from.add(ref.column, &ref);
    if (first->node != ref.node) return std::pair{first, &ref};
  }
  return std::nullopt;
}

// The steps of `keep_apart`, over one incoming side. Positions are those
// of Outcome::same: the current table, when there is one, is the position
// after the last node.
class Settling {
 public:
  Settling(NodeList& nodes, Table* table, const NodeName* table_name, Found found,
           const Graph* graph)
      : nodes_(nodes),
        table_(table),
        table_name_(table_name),
        found_(std::move(found)),
        graph_(graph),
        count_(nodes.size() + (table != nullptr ? 1 : 0)),
        settles_columns_(found_.settled_before != nullptr &&
                         !found_.settled_before->columns.empty()),
        sparse_(settles_sparsely(nodes_, table_, found_)) {}

  Outcome run() {
    index();
    // 1 and 2: each node is the graph's (left out), its own under its name,
    // or its own under a new name; the sources first, then every other node
    // once the nodes it reads are settled.
    settle_sources();
    settle_in_reading_order();
    note_readers_of_changed_sources();
    // 3.
    repoint();
    return outcome();
  }

 private:
  // What is known of the node at one position.
  struct Place {
    // Its name when the meeting began, and now.
    NodeName name;
    NodeName now;
    // The first position bearing its name (a later one is the same node,
    // reached twice within the incoming side).
    std::size_t first = 0;
    // How many incoming nodes (other than sources) it reads that are not
    // settled yet, and where its readers start in `readers_`.
    std::size_t waiting = 0;
    std::size_t readers_begin = 0;
    // The last reader counted as reading it.
    std::size_t last_reader = 0;
    // Equal to the graph's node of its name as it stands.
    bool candidate = false;
    // It reads an incoming node that changed (name or column).
    bool changed = false;
    // It reads itself by name (a table `with_columns_from` made).
    bool reads_itself = false;
    // It is the graph's node, left out.
    bool left_out = false;
    bool settled = false;
  };

  // Whether only the sources that meet the graph and their readers need a
  // place: the incoming side bears each name once (its own indexes find
  // them), no node but a source meets the graph (nothing needs reading
  // order), and no current table or node taken out before comes along. A
  // long incoming side meeting a small graph (a chain growing on the
  // incoming side) then costs what changes, not what it holds.
  static bool settles_sparsely(const NodeList& nodes, const Table* table, const Found& found) {
    if (!found.unique_names || table != nullptr || found.settled_before != nullptr) return false;
    const auto source_at = [&](std::size_t p) {
      return p < nodes.size() && is_source_column(nodes[p]);
    };
    for (std::size_t p : found.same) {
      if (!source_at(p)) return false;
    }
    for (const NodeName& name : found.differ) {
      const std::size_t p = nodes.position_named(name);
      if (p < nodes.size() && !source_at(p)) return false;
    }
    return true;
  }

  // The place of `position`, made as first asked where places are sparse.
  Place& place(std::size_t position) {
    return sparse_ ? sparse_place(position) : places_[position];
  }
  Place& sparse_place(std::size_t position) {
    auto [it, made] = sparse_places_.try_emplace(position);
    if (made) {
      it->second.name = nodes_[position].name;
      it->second.now = it->second.name;
      it->second.first = position;
      it->second.last_reader = count_;
      sparse_names_.add(it->second.name, position);
    }
    return it->second;
  }
  const Place* place_if(std::size_t position) const {
    if (!sparse_) return &places_[position];
    auto it = sparse_places_.find(position);
    return it == sparse_places_.end() ? nullptr : &it->second;
  }
  // The positions that have a place where places are sparse, ascending.
  std::vector<std::size_t> sparse_positions() const {
    std::vector<std::size_t> positions;
    positions.reserve(sparse_places_.size());
    for (const auto& entry : sparse_places_) positions.push_back(entry.first);
    std::sort(positions.begin(), positions.end());
    return positions;
  }

  // The incoming node at `position`.
  const Node& node(std::size_t position) const {
    return position < node_at_.size() ? *node_at_[position] : nodes_[position];
  }

  const NodeName& name_at(std::size_t position) const {
    const Place* known = place_if(position);
    return known != nullptr ? known->name : node(position).name;
  }
  bool is_source(std::size_t position) const {
    return position < nodes_.size() && is_source_column(node(position));
  }
  bool first(std::size_t position) const { return sparse_ || places_[position].first == position; }
  // The first position bearing `name`, if any.
  std::optional<std::size_t> position_of(const NodeName& name) const {
    if (sparse_) {
      // The nodes with a place by the names they came with: the list's own
      // index knows them by the names they bear once re-pointing began.
      if (const std::size_t* known = sparse_names_.find(name)) return *known;
      const std::size_t p = nodes_.position_named(name);
      if (p < nodes_.size()) return p;
      return std::nullopt;
    }
    if (const std::size_t* found = positions_.find(name)) return *found;
    return std::nullopt;
  }
  // What an incoming node taken out before the meeting (Found::settled_before)
  // is called now, when that changed; else null.
  const NodeName* settled_before(const NodeName& name) const {
    if (found_.settled_before == nullptr || found_.settled_before->renamed.empty()) return nullptr;
    const std::unordered_map<NodeName, NodeName>& renamed = found_.settled_before->renamed;
    auto it = renamed.find(name);
    return it == renamed.end() || it->second == name ? nullptr : &it->second;
  }
  // Whether a node taken out before the meeting changed: its name, or (a
  // source) its column.
  bool settled_changed(const NodeName& name) const {
    return settled_before(name) != nullptr ||
           (settles_columns_ && found_.settled_before->columns.contains(name));
  }
  // What the incoming node `name` is called now, or null for a name the
  // incoming side does not bear and no node taken out before changed.
  const NodeName* now_of(const NodeName& name) const {
    if (sparse_) {
      // A node without a place keeps its name.
      const std::size_t* known = sparse_names_.find(name);
      return known != nullptr ? &sparse_places_.find(*known)->second.now : nullptr;
    }
    if (const std::size_t* found = positions_.find(name)) return &places_[*found].now;
    return settled_before(name);
  }
  // Whether some reader may read a source under a column it names anew.
  bool columns_anew() const { return settles_columns_ || !own_.empty(); }
  // The source `name` names (of the incoming side, or taken out before the
  // meeting) if it names its column anew; else own_.end().
  std::unordered_map<NodeName, OwnColumn>::iterator own_column(const NodeName& name) {
    auto it = own_.find(name);
    if (it != own_.end() || !settles_columns_ || position_of(name)) return it;
    const auto& columns = found_.settled_before->columns;
    auto settled = columns.find(name);
    if (settled == columns.end()) return own_.end();
    return own_
        .emplace(name, OwnColumn{settled->second.first, settled->second.second, NodeName(), true})
        .first;
  }

  // Hands `f` each name by which the node at `position` refers to another
  // node.
  template <class F>
  void for_each_reference(std::size_t position, F&& f) const {
    auto refs = visitor_fn([&](const ValueNodeRef& ref) { f(ref.node); });
    if (position == nodes_.size()) {
      visit_node_refs(*table_, refs);
      return;
    }
    const NodeSpec& spec = node(position).spec;
    visit_node_refs(spec, refs);
    visit_node_names(spec, [&](const NodeName& name) { f(name); });
  }

  // The incoming names, where each is first borne, and who reads what.
  void index() {
    if (sparse_) {
      for (std::size_t p : found_.same) place(p).candidate = true;
      return;
    }
    // Every node is read, most more than once, until the list is edited:
    // found once, through a walk that finds each run once.
    if (nodes_.run_count() > 1) {
      node_at_.reserve(nodes_.size());
      for (const Node& node : nodes_) node_at_.push_back(&node);
    }
    places_.resize(count_);
    for (std::size_t p = 0; p < count_; ++p) {
      Place& place = places_[p];
      place.name = p == nodes_.size() ? *table_name_ : node(p).name;
      place.now = place.name;
      place.first = positions_.add(place.name, p);
      place.last_reader = count_;
    }
    for (std::size_t p : found_.same) places_[p].candidate = true;
    // Only a node that meets the graph's node of its name (equal or not)
    // may become the graph's or take a new name; without one, every other
    // node keeps its name, and nothing needs reading order.
    for (std::size_t p = 0; p < count_ && !decided_in_order_; ++p) {
      decided_in_order_ =
          !is_source(p) && (places_[p].candidate || found_.differ.contains(name_at(p)));
    }
    readers_end_.assign(count_, 0);
    if (!decided_in_order_) return;

    // Who reads whom, counted first, then placed.
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (std::size_t p = 0; p < count_; ++p) {
      if (!first(p) || is_source(p)) continue;
      for_each_reference(p, [&](const NodeName& name) {
        const std::optional<std::size_t> found = position_of(name);
        if (!found) {
          if (settled_changed(name)) places_[p].changed = true;
          return;
        }
        const std::size_t read = *found;
        if (read == p) {
          places_[p].reads_itself = true;
          return;
        }
        if (places_[read].last_reader == p) return;
        places_[read].last_reader = p;
        edges.emplace_back(read, p);
        if (!is_source(read)) ++places_[p].waiting;
      });
    }
    for (const auto& edge : edges) ++readers_end_[edge.first];
    std::size_t begin = 0;
    for (std::size_t p = 0; p < count_; ++p) {
      places_[p].readers_begin = begin;
      begin += readers_end_[p];
      readers_end_[p] = places_[p].readers_begin;
    }
    readers_.resize(edges.size());
    for (const auto& [read, reader] : edges) readers_[readers_end_[read]++] = reader;
  }

  // What reads `position` reads something changed, when it did change:
  // another name, or another column.
  void note_change(std::size_t position) {
    // Without a reading order, readers are found by what they read.
    if (!decided_in_order_) return;
    const Place& place = places_[position];
    if (place.now == place.name && !own_.contains(place.name)) return;
    for (std::size_t i = place.readers_begin; i < readers_end_[position]; ++i) {
      places_[readers_[i]].changed = true;
    }
  }

  void settle_sources() {
    // A new column name that the graph or the incoming side reads otherwise
    // (a hash that happens to meet, a column so named) is hashed again.
    const auto read_otherwise = [&](const Node& source, const ColumnName& column) {
      return nodes_.query_reads_otherwise(source, &column) ||
             (graph_ != nullptr && graph_->reads_otherwise(source, &column));
    };
    for_each_source_meeting([&](std::size_t p) {
      const Node& node = this->node(p);
      Place& place = this->place(p);
      if (place.candidate) {
        place.left_out = true;
        return;
      }
      const auto there = found_.there.find(node.name);
      if (there == found_.there.end() && !found_.differ.contains(node.name)) return;
      const ColumnName before = source_column(node);
      ColumnName after = before;
      if (auto given = found_.own_columns.find(node.name); given != found_.own_columns.end()) {
        if (given->second) {
          after = *given->second;
        } else {
          std::uint64_t hash = reading_hash(node);
          after = hashed_name<ColumnName>(before.view(), hash);
          while (read_otherwise(node, after)) {
            hash = mix(hash);
            after = hashed_name<ColumnName>(before.view(), hash);
          }
        }
        own_.emplace(node.name, OwnColumn{before, after, NodeName(), false});
      }
      if (there != found_.there.end()) {
        place.now = there->second;
        place.left_out = true;
      } else {
        // Kept apart, it still reads its column, unless it names it anew.
        name_from_hash(p, source_hash(node, after),
                       [&](const name_check::Entry& met, const NodeName&) {
                         Node kept = node;
                         set_source_column(kept, after);
                         return same_content(kept, met);
                       });
      }
      note_change(p);
    });
  }

  // Calls `f(p)` for each position of a source that may meet the graph (each
  // first of its name), in order: where places are sparse, only those found
  // meeting it.
  template <class F>
  void for_each_source_meeting(F&& f) {
    if (!sparse_) {
      for (std::size_t p = 0; p < nodes_.size(); ++p) {
        if (is_source(p) && first(p)) f(p);
      }
      return;
    }
    std::vector<std::size_t> meeting(found_.same.begin(), found_.same.end());
    const auto add = [&](const NodeName& name) {
      if (const std::optional<std::size_t> p = position_of(name)) meeting.push_back(*p);
    };
    for (const auto& entry : found_.there) add(entry.first);
    for (const NodeName& name : found_.differ) add(name);
    std::sort(meeting.begin(), meeting.end());
    meeting.erase(std::unique(meeting.begin(), meeting.end()), meeting.end());
    for (std::size_t p : meeting) {
      if (is_source(p)) f(p);
    }
  }

  // Without a reading order only sources change (no other node meets the
  // graph, so each keeps its name): what reads one that did, or one taken
  // out before the meeting that did, is found by its references, so that
  // no node reading nothing changed is re-pointed.
  void note_readers_of_changed_sources() {
    if (decided_in_order_) return;
    if (sparse_) {
      note_readers_sparsely();
      return;
    }
    NameIndex<NodeName> changed;
    for (std::size_t p = 0; p < nodes_.size(); ++p) {
      if (!is_source(p) || !first(p)) continue;
      const Place& place = places_[p];
      if (place.now != place.name || own_.contains(place.name)) changed.add(place.name, p);
    }
    const bool settled_changes =
        found_.settled_before != nullptr && !found_.settled_before->empty();
    if (changed.empty() && !settled_changes) return;
    for (std::size_t p = 0; p < count_; ++p) {
      if (!first(p) || is_source(p)) continue;
      Place& place = places_[p];
      for_each_reference(p, [&](const NodeName& name) {
        if (place.changed) return;
        if (changed.contains(name) ||
            (settled_changes && !position_of(name) && settled_changed(name))) {
          place.changed = true;
        }
      });
    }
  }

  // The readers of the sources that changed, asked of the incoming side's
  // own index of who reads what.
  void note_readers_sparsely() {
    std::vector<NodeName> changed;
    for (const auto& [p, place] : sparse_places_) {
      if (place.now != place.name || own_.contains(place.name)) changed.push_back(place.name);
    }
    std::vector<std::size_t> readers;
    for (const NodeName& name : changed) {
      readers.clear();
      nodes_.readers_of(name, readers);
      for (std::size_t reader : readers) {
        if (!is_source(reader)) place(reader).changed = true;
      }
    }
  }

  // The other nodes, each once every incoming node it reads is settled.
  void settle_in_reading_order() {
    if (!decided_in_order_) return;
    std::vector<std::size_t> ready;
    for (std::size_t p = 0; p < count_; ++p) {
      if (first(p) && !is_source(p) && places_[p].waiting == 0) ready.push_back(p);
    }
    const auto settled = [&](std::size_t p) {
      places_[p].settled = true;
      note_change(p);
      for (std::size_t i = places_[p].readers_begin; i < readers_end_[p]; ++i) {
        Place& reader = places_[readers_[i]];
        if (--reader.waiting == 0 && !reader.settled) ready.push_back(readers_[i]);
      }
    };
    for (std::size_t next = 0; next < ready.size(); ++next) {
      const std::size_t p = ready[next];
      if (places_[p].settled) continue;
      settle_node(p);
      settled(p);
    }
    // Nodes that read one another round (which no builder makes), and what
    // reads them: kept apart wherever their names meet the graph's.
    for (std::size_t p = 0; p < count_; ++p) {
      Place& place = places_[p];
      if (!first(p) || is_source(p) || place.settled) continue;
      if (place.candidate || found_.differ.contains(place.name)) {
        place.now = gen_fresh_id<NodeName>(place.name.view(),
                                           [&](const NodeName& name) { return taken(name); });
        drawn_.add(place.now, 0);
      }
      settled(p);
    }
  }

  void settle_node(std::size_t p) {
    Place& place = places_[p];
    if (place.candidate && !place.changed) {
      place.left_out = true;
      return;
    }
    if (!place.candidate && !found_.differ.contains(place.name)) return;
    Node mapped = p == nodes_.size() ? Node{place.name, NodeSpec(*table_), std::nullopt} : node(p);
    if (place.changed) {
      repoint_node(mapped);
      if (graph_ != nullptr) {
        if (std::optional<name_check::Entry> met = graph_->entry(place.name);
            met && same_content(mapped, *met)) {
          place.left_out = true;
          return;
        }
      }
    }
    name_from_hash(p, content_hash(mapped),
                   [&](const name_check::Entry& met, const NodeName& name) {
                     return same_content(
                         place.reads_itself ? renamed_copy(mapped, place.name, name) : mapped, met);
                   });
  }

  // Names the node at `p` from `hash` (see `named_from_hash`).
  template <class SameAs>
  void name_from_hash(std::size_t p, std::uint64_t hash, SameAs&& same_as) {
    NamedFromHash named = named_from_hash(name_at(p), hash, same_as);
    Place& named_place = place(p);
    named_place.now = std::move(named.name);
    named_place.left_out = named.there;
  }

  struct NamedFromHash {
    NodeName name;
    // Whether the graph holds the node under that name.
    bool there;
  };
  // The name of a node kept apart from its name `prefix`, from `hash`, a
  // hash of the node as the graph would hold it: `prefix` + "@" + 7
  // characters of the hash, mixed again while the incoming side bears the
  // name or the graph bears it for another node (`same_as(entry, name)`
  // tells whether the graph's entry of `name` is the node).
  template <class SameAs>
  NamedFromHash named_from_hash(const NodeName& prefix, std::uint64_t hash, SameAs&& same_as) {
    for (hash = mix(hash);; hash = mix(hash)) {
      NodeName name = hashed_name<NodeName>(prefix.view(), hash);
      if (taken_by_the_incoming_side(name)) continue;
      if (graph_ != nullptr) {
        if (std::optional<name_check::Entry> met = graph_->entry(name)) {
          if (same_as(*met, name)) return NamedFromHash{std::move(name), true};
          continue;
        }
      }
      drawn_.add(name, 0);
      return NamedFromHash{std::move(name), false};
    }
  }

  // `content` (of a node that reads itself as `from`) as the node named
  // `to` holds it.
  static Node renamed_copy(const Node& content, const NodeName& from, const NodeName& to) {
    Node copy = content;
    auto rename = visitor_fn([&](ValueNodeRef& ref) {
      if (ref.node == from) ref.node = to;
    });
    visit_node_refs_mut(copy.spec, rename);
    return copy;
  }

  bool taken_by_the_incoming_side(const NodeName& name) const {
    return position_of(name).has_value() || drawn_.contains(name);
  }
  bool taken(const NodeName& name) const {
    return taken_by_the_incoming_side(name) || (graph_ != nullptr && graph_->bears(name));
  }

  // The adapter table that offers the source `source` (own_ entry) under its
  // former column, named as any node kept apart is.
  const NodeName& adapter_of(std::unordered_map<NodeName, OwnColumn>::iterator source) {
    OwnColumn& column = source->second;
    if (!column.adapter.empty()) return column.adapter;
    table_op::Select select;
    select.columns.emplace_back(column.before, expr::col(column.after.view()));
    const NodeName* now = now_of(source->first);
    Node adapter{source->first,
                 Table{{ValueNodeRef(now != nullptr ? *now : source->first, column.after)},
                       {std::move(select)}},
                 std::nullopt};
    NamedFromHash named = named_from_hash(
        source->first, content_hash(adapter),
        [&](const name_check::Entry& met, const NodeName&) { return same_content(adapter, met); });
    column.adapter = named.name;
    if (!named.there) {
      adapter.name = std::move(named.name);
      adapters_.push_back(std::move(adapter));
    }
    return column.adapter;
  }

  // ---- 3. re-pointing -----------------------------------------------------

  // What the incoming node `name` is now, or null for a name the incoming
  // side does not bear; a source named anew is read through its adapter.
  const NodeName* now_through_adapters(const NodeName& name) {
    if (columns_anew()) {
      if (auto source = own_column(name); source != own_.end()) return &adapter_of(source);
    }
    return now_of(name);
  }

  // The sources a table that starts with a selection selects under their
  // new columns, by the former column it read each under. The meeting's
  // renames are one substitution: each reference of the table is looked up
  // here once, in the columns as they were before the meeting, so a column
  // that another source now takes (last year's `amount` read as this
  // year's `amount_ly`, while last year's `amount_ly` is named anew; two
  // sources whose names are swapped) is never renamed a second time.
  using Reselection = NameIndex<ColumnName, const OwnColumn*>;

  // Points a reference at what the node it names is now. A source named
  // anew that `reselected` (null: none) does not hold is read through its
  // adapter, under its former column.
  void repoint_ref(ValueNodeRef& ref, const Reselection* reselected) {
    if (columns_anew()) {
      if (auto source = own_column(ref.node); source != own_.end()) {
        if (reselected == nullptr || !reselects(*reselected, ref, source->second)) {
          ref.node = adapter_of(source);
          return;
        }
        ref.column = source->second.after;
      }
    }
    if (const NodeName* now = now_of(ref.node)) ref.node = *now;
  }

  static bool reselects(const Reselection& reselected, const ValueNodeRef& ref,
                        const OwnColumn& source) {
    if (ref.column != source.before) return false;
    const OwnColumn* const* chosen = reselected.find(ref.column);
    return chosen != nullptr && *chosen == &source;
  }

  // Where a reference of a table reads its column from once the meeting is
  // over: a node, by the name it bears then, or a source's adapter (one
  // per source, whatever it will be named).
  struct Offer {
    NodeName node;
    const OwnColumn* adapter = nullptr;
    friend bool operator==(const Offer& a, const Offer& b) {
      return a.adapter == b.adapter && (a.adapter != nullptr || a.node == b.node);
    }
  };

  // What the table `read` (starting with a selection) selects under new
  // columns: each source named anew that it reads under the former column,
  // unless the new column would then be read from two nodes (a column of
  // another view named alike, two sources of two views that the graph reads
  // under one name): those sources are read through their adapters, under
  // their former columns, so that the table reads each column from one
  // node whatever made the clash.
  Reselection reselection(const Table& read) {
    const std::vector<ValueNodeRef>& inputs = read.value_nodes;
    const std::size_t pass = ++reselections_;
    Reselection reselected;
    reselected.reserve(inputs.size());
    std::vector<OwnColumn*> chosen;
    for (const ValueNodeRef& ref : inputs) {
      auto source = own_column(ref.node);
      if (source == own_.end() || ref.column != source->second.before ||
          reselected.contains(ref.column)) {
        continue;
      }
      reselected.add(ref.column, &source->second);
      source->second.chosen_in = pass;
      chosen.push_back(&source->second);
    }
    if (chosen.empty() || !may_meet(read, chosen)) return reselected;
    // Taking one back to its former column may make that column meet
    // another: again, until none meets.
    bool taken_back = false;
    while (!chosen.empty()) {
      const NameIndex<ColumnName> twice = columns_read_twice(read, pass);
      if (twice.empty() || std::erase_if(chosen, [&](OwnColumn* source) {
                             if (!twice.contains(source->after)) return false;
                             source->chosen_in = 0;
                             return true;
                           }) == 0) {
        break;
      }
      taken_back = true;
    }
    if (!taken_back) return reselected;
    Reselection kept;
    kept.reserve(chosen.size());
    for (const OwnColumn* source : chosen) kept.add(source->before, source);
    return kept;
  }

  // Whether a new column of the sources `chosen` for the table `read` may
  // be read from two nodes: it is a column the table reads, or another
  // chosen source's new column. Mostly each is a name made from a hash,
  // which the table reads nowhere; otherwise a column the table reads twice
  // was read twice before the meeting, which re-selecting none changes.
  static bool may_meet(const Table& read, const std::vector<OwnColumn*>& chosen) {
    const std::vector<ValueNodeRef>& inputs = read.value_nodes;
    if (inputs.size() > NameIndex<ColumnName>::kSearchedInPlace) {
      NameIndex<ColumnName> columns;
      // A table's columns hold 1, a new column the place after its own.
      for (const ValueNodeRef& ref : inputs) columns.add(ref.column, 1);
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (columns.add(chosen[i]->after, i + 2) != i + 2) return true;
      }
      return false;
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const ColumnName& after = chosen[i]->after;
      for (const ValueNodeRef& ref : inputs) {
        if (same_column(ref.column, after)) return true;
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (same_column(chosen[j]->after, after)) return true;
      }
    }
    return false;
  }

  // The columns that the table `read` would read from two nodes were the
  // sources chosen in re-selection `pass` re-selected under their new
  // columns.
  NameIndex<ColumnName> columns_read_twice(const Table& read, std::size_t pass) {
    NameIndex<ColumnName, Offer> offered;
    offered.reserve(read.value_nodes.size());
    NameIndex<ColumnName> twice;
    for (const ValueNodeRef& ref : read.value_nodes) {
      ColumnName column = ref.column;
      Offer offer;
      if (auto source = own_column(ref.node); source != own_.end()) {
        if (ref.column == source->second.before && source->second.chosen_in == pass) {
          column = source->second.after;
        } else {
          offer.adapter = &source->second;
        }
      }
      if (offer.adapter == nullptr) {
        const NodeName* now = now_of(ref.node);
        offer.node = now != nullptr ? *now : ref.node;
      }
      if (!(offered.add(column, offer) == offer)) twice.add(column, 0);
    }
    return twice;
  }

  // A table reading a source under its new column selects it under the
  // former one.
  void repoint_table(Table& read) {
    if (!columns_anew() || !starts_with_a_selection(read)) {
      auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint_ref(ref, nullptr); });
      visit_node_refs_mut(read, refs);
      return;
    }
    const Reselection reselected = reselection(read);
    auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint_ref(ref, &reselected); });
    visit_node_refs_mut(read, refs);
    if (reselected.empty()) return;
    auto reselect = visitor_fn([&](ValueNodeRef& ref) {
      if (!reads_own_column(ref)) return;
      if (const OwnColumn* const* source = reselected.find(ref.column)) {
        ref.node = NodeName();
        ref.column = (*source)->after;
      }
    });
    for (auto& [name, expression] : std::get<table_op::Select>(read.table_operations[0]).columns) {
      visit_value_node_refs_mut(expression, reselect);
    }
  }

  void repoint_node(Node& node) {
    if (Table* read = std::get_if<Table>(&node.spec)) {
      repoint_table(*read);
      return;
    }
    auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint_ref(ref, nullptr); });
    visit_node_refs_mut(node.spec, refs);
    visit_node_names(node.spec, [&](NodeName& name) {
      if (const NodeName* now = now_through_adapters(name)) name = *now;
    });
  }

  // Only what is kept and renamed, or reads what changed, is touched.
  bool touched(std::size_t position) const {
    const Place* known = place_if(position);
    if (known == nullptr) return false;
    const Place& first_place = *place_if(known->first);
    return !first_place.left_out && (first_place.changed || first_place.now != known->name);
  }

  void repoint() {
    const std::size_t n = nodes_.size();
    if (sparse_) {
      repoint_sparsely();
    } else {
      bool any = false;
      for (std::size_t p = 0; p < n && !any; ++p) any = touched(p);
      if (any) {
        node_at_.clear();
        std::span<Node> edited = nodes_.edit();
        for (std::size_t p = 0; p < n; ++p) {
          if (touched(p)) settle_node_in_place(p, edited[p]);
        }
      }
    }
    if (table_ != nullptr && touched(n)) repoint_checked(*table_, *table_name_);
  }

  // The nodes are changed as copies, then put in place at once: the list's
  // indexes, asked while they change, see none half changed.
  void repoint_sparsely() {
    std::vector<std::size_t> touched_positions;
    for (std::size_t p : sparse_positions()) {
      if (touched(p)) touched_positions.push_back(p);
    }
    if (touched_positions.empty()) return;
    std::vector<Node> changed;
    changed.reserve(touched_positions.size());
    for (std::size_t p : touched_positions) {
      changed.push_back(nodes_[p]);
      settle_node_in_place(p, changed.back());
    }
    const std::vector<Node*> slots = nodes_.edit_at(touched_positions);
    for (std::size_t i = 0; i < slots.size(); ++i) *slots[i] = std::move(changed[i]);
  }

  // Re-points the node at `p`, as `node`, and gives it its name now.
  void settle_node_in_place(std::size_t p, Node& node) {
    const NodeName& now = place_if(place_if(p)->first)->now;
    if (is_source_column(node)) {
      // A source under a new node name still reads its column, unless it
      // names it anew: a name that fell back to the node's own is written
      // out.
      auto source = own_.find(node.name);
      set_source_column(node, source != own_.end() ? source->second.after : source_column(node));
    } else if (Table* read = std::get_if<Table>(&node.spec)) {
      repoint_checked(*read, now);
    } else {
      repoint_node(node);
    }
    node.name = now;
  }

  // repoint_table, with the rule checked on a table that kept it before.
  void repoint_checked(Table& read, const NodeName& name) {
    const bool read_once = !read_twice(read);
    repoint_table(read);
#ifdef ORVIK_TEST_HOOKS
    breach_if_asked(read, name);
#endif
    if (read_once) check_read_once(read, name);
  }

  // The rule every meeting keeps, checked on each table it touched that
  // kept it before (the others read as they did; a table made by hand may
  // break it): a table reads each column name from one node. A breach is
  // the meeting's own fault, reported, never written.
  void check_read_once(const Table& read, const NodeName& name) {
    if (breach_) return;
    if (const auto twice = read_twice(read)) {
      breach_ =
          column_read_twice(name, twice->second->column, twice->first->node, twice->second->node);
    }
  }

  Outcome outcome() {
    Outcome out;
    out.breach = std::move(breach_);
    if (!own_.empty()) out.columns_named_anew.reserve(own_.size());
    for (const auto& [name, column] : own_) {
      if (!column.taken_out) {
        out.columns_named_anew.push_back(
            Outcome::ColumnNamedAnew{*position_of(name), name, column.before, column.after});
      }
    }
    const std::size_t n = nodes_.size();
    const auto settle = [&](std::size_t p, const Place& first_place, bool first) {
      if (first_place.left_out) out.same.push_back(p);
      if (first && first_place.now != first_place.name) {
        out.renamed.emplace(first_place.name, first_place.now);
        out.renamed_at.emplace_back(p, first_place.name);
      }
    };
    if (sparse_) {
      for (std::size_t p : sparse_positions()) settle(p, sparse_places_.at(p), true);
    } else {
      for (std::size_t p = 0; p < count_; ++p) {
        const std::size_t first = places_[p].first;
        settle(p, places_[first], first == p);
      }
    }
    if (!adapters_.empty()) {
      // The current table keeps its place after the last node.
      const bool table_same = !out.same.empty() && out.same.back() == n && table_ != nullptr;
      nodes_.append(NodeList(std::move(adapters_)));
      if (table_same) out.same.back() = nodes_.size();
    }
    return out;
  }

  NodeList& nodes_;
  Table* const table_;
  const NodeName* const table_name_;
  const Found found_;
  const Graph* const graph_;
  const std::size_t count_;
  // Whether a source taken out before the meeting names its column anew.
  const bool settles_columns_;
  // Whether places are kept only for the nodes that may change
  // (settles_sparsely), in `sparse_places_`, rather than in `places_`.
  const bool sparse_;

  std::vector<Place> places_;
  // Where places are dense, each incoming node until the list is edited.
  std::vector<const Node*> node_at_;
  std::unordered_map<std::size_t, Place> sparse_places_;
  NameIndex<NodeName> sparse_names_;
  // Whether a node other than a source meets the graph's node of its name,
  // so that nodes are settled in reading order.
  bool decided_in_order_ = false;
  // Where each incoming name is first borne.
  NameIndex<NodeName> positions_;
  // The readers of position p are readers_[places_[p].readers_begin ..
  // readers_end_[p]).
  std::vector<std::size_t> readers_;
  std::vector<std::size_t> readers_end_;
  // The sources that name their column anew, by incoming name: the
  // incoming side's, and those taken out before the meeting that a node
  // here reads.
  std::unordered_map<NodeName, OwnColumn> own_;
  // The names given here to nodes the graph did not hold.
  NameIndex<NodeName> drawn_;
  std::vector<Node> adapters_;
  // The re-selections worked out so far (OwnColumn::chosen_in).
  std::size_t reselections_ = 0;
  std::optional<NameClash> breach_;
};

}  // namespace

Outcome keep_apart(NodeList& nodes, Table* table, const NodeName* table_name, Found found,
                   const Graph* graph) {
  return Settling(nodes, table, table_name, std::move(found), graph).run();
}

}  // namespace orvik::dsl::meeting
