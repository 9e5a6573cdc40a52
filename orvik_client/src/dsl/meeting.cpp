#include "meeting.hpp"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_hash.hpp"
#include "orvik/graph/node_refs.hpp"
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
  hash += 0x9e3779b97f4a7c15ULL;
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
  return hash ^ (hash >> 31);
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
  std::string name(prefix);
  name.push_back('@');
  for (std::size_t i = 0; i < kRandIdLength; ++i) {
    name.push_back(kRandIdAlphabet[hash % kRandIdAlphabet.size()]);
    hash /= kRandIdAlphabet.size();
  }
  return Name(std::move(name));
}

// A source that names its column anew: the column its readers read, the
// one it names now, and the adapter table non-selecting readers read it
// through (empty until one needs it).
struct OwnColumn {
  ColumnName before;
  ColumnName after;
  NodeName adapter;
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
        count_(nodes.size() + (table != nullptr ? 1 : 0)) {}

  Outcome run() {
    index();
    // 1 and 2: what is there already, and what is renamed; sources first,
    // then every other node after the nodes it reads.
    settle_sources();
    settle_in_reading_order();
    // 3.
    repoint();
    return outcome();
  }

 private:
  // The names the incoming nodes bore when the meeting began.
  const NodeName& name_at(std::size_t position) const { return names_[position]; }
  bool is_source(std::size_t position) const {
    return position < nodes_.size() && is_source_column(nodes_[position]);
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
    const NodeSpec& spec = nodes_[position].spec;
    visit_node_refs(spec, refs);
    visit_node_names(spec, [&](const NodeName& name) { f(name); });
  }

  // The incoming names, where each is first borne, and who reads what.
  void index() {
    names_.reserve(count_);
    for (const Node& node : nodes_) names_.push_back(node.name);
    if (table_ != nullptr) names_.push_back(*table_name_);
    now_ = names_;
    position_.reserve(count_);
    at_.reserve(count_);
    for (std::size_t p = 0; p < count_; ++p) {
      at_.push_back(position_.try_emplace(name_at(p), p).first->second);
    }
    left_out_.assign(count_, false);
    candidate_.assign(count_, false);
    for (std::size_t p : found_.same) candidate_[p] = true;
    changed_.assign(count_, false);
    reads_itself_.assign(count_, false);
    waiting_.assign(count_, 0);

    // The readers of each position, counted first, then placed.
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<std::size_t> last_reader(count_, count_);
    for (std::size_t p = 0; p < count_; ++p) {
      if (!first(p) || is_source(p)) continue;
      for_each_reference(p, [&](const NodeName& name) {
        auto it = position_.find(name);
        if (it == position_.end()) return;
        const std::size_t read = it->second;
        if (read == p) {
          reads_itself_[p] = true;
          return;
        }
        if (last_reader[read] == p) return;
        last_reader[read] = p;
        edges.emplace_back(read, p);
        if (!is_source(read)) ++waiting_[p];
      });
    }
    reader_start_.assign(count_ + 1, 0);
    for (const auto& edge : edges) ++reader_start_[edge.first + 1];
    for (std::size_t p = 0; p < count_; ++p) reader_start_[p + 1] += reader_start_[p];
    readers_.resize(edges.size());
    std::vector<std::size_t> placed(reader_start_.begin(), reader_start_.end() - 1);
    for (const auto& [read, reader] : edges) readers_[placed[read]++] = reader;
  }

  // Whether `position` is the first bearing its name (a later one is the
  // same node, reached twice within the incoming side).
  bool first(std::size_t position) const { return at_[position] == position; }

  // Marks what reads `position` as reading something changed, when it did
  // change: another name, or another column.
  void note_change(std::size_t position) {
    if (now_[position] == name_at(position) && !own_.contains(name_at(position))) return;
    for (std::size_t i = reader_start_[position]; i < reader_start_[position + 1]; ++i) {
      changed_[readers_[i]] = true;
    }
  }

  void settle_sources() {
    // A new column name that the graph or the incoming side reads otherwise
    // (a hash that happens to meet, a column so named) is hashed again.
    const auto read_otherwise = [&](const Node& source, const ColumnName& column) {
      return nodes_.query_reads_otherwise(source, &column) ||
             (graph_ != nullptr && graph_->reads_otherwise(source, &column));
    };
    for (std::size_t p = 0; p < nodes_.size(); ++p) {
      if (!is_source(p) || !first(p)) continue;
      const Node& node = nodes_[p];
      if (candidate_[p]) {
        left_out_[p] = true;
        continue;
      }
      const auto there = found_.there.find(node.name);
      if (there == found_.there.end() && !found_.differ.contains(node.name)) continue;
      const ColumnName before = source_column(node);
      ColumnName after = before;
      if (auto given = found_.own_columns.find(node.name); given != found_.own_columns.end()) {
        if (given->second) {
          after = std::move(*given->second);
        } else {
          std::uint64_t hash = reading_hash(node);
          after = hashed_name<ColumnName>(before.view(), hash);
          while (read_otherwise(node, after)) {
            hash = mix(hash);
            after = hashed_name<ColumnName>(before.view(), hash);
          }
        }
        own_.emplace(node.name, OwnColumn{before, after, NodeName()});
      }
      if (there != found_.there.end()) {
        now_[p] = there->second;
        left_out_[p] = true;
      } else {
        // Kept apart, it still reads its column, unless it names it anew.
        Node kept = node;
        set_source_column(kept, std::move(after));
        name_from_hash(p, kept);
      }
      note_change(p);
    }
  }

  // The other nodes, each once every incoming node it reads is settled.
  void settle_in_reading_order() {
    std::deque<std::size_t> ready;
    for (std::size_t p = 0; p < count_; ++p) {
      if (first(p) && !is_source(p) && waiting_[p] == 0) ready.push_back(p);
    }
    std::vector<bool> settled(count_, false);
    const auto settle_then = [&](std::size_t p, auto&& settle) {
      settled[p] = true;
      settle(p);
      note_change(p);
      for (std::size_t i = reader_start_[p]; i < reader_start_[p + 1]; ++i) {
        const std::size_t reader = readers_[i];
        if (--waiting_[reader] == 0 && !settled[reader]) ready.push_back(reader);
      }
    };
    while (!ready.empty()) {
      const std::size_t p = ready.front();
      ready.pop_front();
      if (!settled[p]) settle_then(p, [&](std::size_t at) { settle_node(at); });
    }
    // Nodes that read one another round (which no builder makes), and what
    // reads them: kept apart wherever their names meet the graph's.
    for (std::size_t p = 0; p < count_; ++p) {
      if (!first(p) || is_source(p) || settled[p]) continue;
      settle_then(p, [&](std::size_t at) {
        if (candidate_[at] || found_.differ.contains(name_at(at))) {
          now_[at] = gen_fresh_id<NodeName>(name_at(at).view(),
                                            [&](const NodeName& name) { return taken(name); });
          drawn_.insert(now_[at]);
        }
      });
    }
  }

  void settle_node(std::size_t p) {
    const NodeName& name = name_at(p);
    if (candidate_[p] && !changed_[p]) {
      left_out_[p] = true;
      return;
    }
    if (!candidate_[p] && !found_.differ.contains(name)) return;
    Node mapped = p == nodes_.size() ? Node{name, NodeSpec(*table_), std::nullopt} : nodes_[p];
    if (changed_[p]) {
      repoint_node(mapped);
      if (graph_ != nullptr) {
        if (std::optional<name_check::Entry> met = graph_->entry(name);
            met && same_content(mapped, *met)) {
          left_out_[p] = true;
          return;
        }
      }
    }
    name_from_hash(p, mapped);
  }

  // Names the node at `p`, which is `content` once re-pointed.
  void name_from_hash(std::size_t p, const Node& content) {
    NamedFromHash named = named_from_hash(name_at(p), content, reads_itself_[p]);
    now_[p] = std::move(named.name);
    left_out_[p] = named.there;
  }

  struct NamedFromHash {
    NodeName name;
    // Whether the graph holds the node under that name.
    bool there;
  };
  // The name of a node kept apart from its name `prefix`, which is
  // `content` (reading itself as `prefix` when `reads_itself`) as the graph
  // would hold it: `prefix` + "@" + 7 characters from a hash of `content`,
  // the hash mixed again while the incoming side bears the name or the
  // graph bears it for a node that is not `content`.
  NamedFromHash named_from_hash(const NodeName& prefix, const Node& content, bool reads_itself) {
    for (std::uint64_t hash = mix(content_hash(content));; hash = mix(hash)) {
      NodeName name = hashed_name<NodeName>(prefix.view(), hash);
      if (taken_by_the_incoming_side(name)) continue;
      if (graph_ != nullptr) {
        if (std::optional<name_check::Entry> met = graph_->entry(name)) {
          if (same_content(reads_itself ? renamed_copy(content, prefix, name) : content, *met)) {
            return NamedFromHash{std::move(name), true};
          }
          continue;
        }
      }
      drawn_.insert(name);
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
    if (Table* read = std::get_if<Table>(&copy.spec)) {
      visit_node_refs_mut(*read, rename);
    } else {
      visit_node_refs_mut(copy.spec, rename);
    }
    return copy;
  }

  bool taken_by_the_incoming_side(const NodeName& name) const {
    return position_.contains(name) || drawn_.contains(name);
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
    Node adapter{
        source->first,
        Table{{ValueNodeRef(now_[position_.at(source->first)], column.after)}, {std::move(select)}},
        std::nullopt};
    NamedFromHash named = named_from_hash(source->first, adapter, false);
    column.adapter = named.name;
    if (!named.there) {
      adapter.name = std::move(named.name);
      adapters_.push_back(std::move(adapter));
    }
    return column.adapter;
  }

  // ---- 3. re-pointing -----------------------------------------------------

  // Points a reference at what the node it names is now. A reader that
  // does not select a source's new column under its former name reads the
  // source through its adapter.
  void repoint_ref(ValueNodeRef& ref, bool through_adapters) {
    auto it = position_.find(ref.node);
    if (it == position_.end()) return;
    if (auto source = own_.find(ref.node); source != own_.end()) {
      if (through_adapters) {
        ref.node = adapter_of(source);
        return;
      }
      if (ref.column == source->second.before) ref.column = source->second.after;
    }
    ref.node = now_[it->second];
  }

  // A table reading a source under its new column selects it under the
  // former one.
  void repoint_table(Table& read) {
    const bool through_adapters = !starts_with_a_selection(read);
    std::vector<const OwnColumn*> selected;
    if (!own_.empty() && !through_adapters) {
      for (const ValueNodeRef& ref : read.value_nodes) {
        auto source = own_.find(ref.node);
        if (source != own_.end() && ref.column == source->second.before) {
          selected.push_back(&source->second);
        }
      }
    }
    auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint_ref(ref, through_adapters); });
    visit_node_refs_mut(read, refs);
    if (selected.empty()) return;
    auto reselect = visitor_fn([&](ValueNodeRef& ref) {
      if (!reads_own_column(ref)) return;
      for (const OwnColumn* column : selected) {
        if (ref.column == column->before) {
          ref.node = NodeName();
          ref.column = column->after;
        }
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
    auto refs = visitor_fn([&](ValueNodeRef& ref) { repoint_ref(ref, true); });
    visit_node_refs_mut(node.spec, refs);
    visit_node_names(node.spec, [&](NodeName& name) {
      auto it = position_.find(name);
      if (it == position_.end()) return;
      if (auto source = own_.find(name); source != own_.end()) {
        name = adapter_of(source);
      } else {
        name = now_[it->second];
      }
    });
  }

  void repoint() {
    const std::size_t n = nodes_.size();
    // Only what is kept and renamed or reads what changed is touched.
    const auto touched = [&](std::size_t p) {
      const std::size_t at = at_[p];
      return !left_out_[at] && (changed_[at] || now_[at] != name_at(p));
    };
    bool any = false;
    for (std::size_t p = 0; p < n && !any; ++p) any = touched(p);
    if (any) {
      std::span<Node> edited = nodes_.edit();
      for (std::size_t p = 0; p < n; ++p) {
        if (!touched(p)) continue;
        Node& node = edited[p];
        const std::size_t at = at_[p];
        if (is_source_column(node)) {
          // A source under a new node name still reads its column, unless it
          // names it anew: a name that fell back to the node's own is
          // written out.
          auto source = own_.find(node.name);
          set_source_column(node,
                            source != own_.end() ? source->second.after : source_column(node));
        } else {
          repoint_node(node);
        }
        node.name = now_[at];
      }
    }
    if (table_ != nullptr && touched(n)) repoint_table(*table_);
  }

  Outcome outcome() {
    Outcome out;
    const std::size_t n = nodes_.size();
    for (std::size_t p = 0; p < count_; ++p) {
      const std::size_t at = at_[p];
      if (left_out_[at]) out.same.push_back(p);
      if (at == p && now_[p] != name_at(p)) out.renamed.emplace(name_at(p), now_[p]);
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

  std::vector<NodeName> names_;
  // Where each incoming name is first borne, by name and per position.
  std::unordered_map<NodeName, std::size_t> position_;
  std::vector<std::size_t> at_;
  // Per position: what its node is called now, whether it is the graph's
  // node (left out), and whether it reads itself by name (a table
  // `with_columns_from` made).
  std::vector<NodeName> now_;
  std::vector<bool> left_out_;
  std::vector<bool> reads_itself_;
  // Per position: equal to the graph's node of its name as it stands;
  // reading an incoming node that changed; how many incoming nodes (other
  // than sources) it reads that are not settled yet.
  std::vector<bool> candidate_;
  std::vector<bool> changed_;
  std::vector<std::size_t> waiting_;
  // The readers of position p are readers_[reader_start_[p] ..
  // reader_start_[p + 1]).
  std::vector<std::size_t> reader_start_;
  std::vector<std::size_t> readers_;
  // The sources that name their column anew, by incoming name.
  std::unordered_map<NodeName, OwnColumn> own_;
  // The names given here to nodes the graph did not hold.
  std::unordered_set<NodeName> drawn_;
  std::vector<Node> adapters_;
};

}  // namespace

Outcome keep_apart(NodeList& nodes, Table* table, const NodeName* table_name, Found found,
                   const Graph* graph) {
  return Settling(nodes, table, table_name, std::move(found), graph).run();
}

}  // namespace orvik::dsl::meeting
