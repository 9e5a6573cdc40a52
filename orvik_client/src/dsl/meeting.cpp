#include "meeting.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvik/dsl/expr.hpp"
#include "orvik/dsl/gen_rand_id.hpp"
#include "orvik/graph/node_refs.hpp"
#include "orvik/value/visitors.hpp"

namespace orvik::dsl::meeting {
namespace {

// Hands `f` each name by which the node at `position` (the current table
// after the last node) refers to another node.
template <class F>
void for_each_reference(const NodeList& nodes, const Table* table, std::size_t position, F&& f) {
  auto refs = visitor_fn([&](const ValueNodeRef& ref) { f(ref.node); });
  if (position == nodes.size()) {
    visit_node_refs(*table, refs);
    return;
  }
  const NodeSpec& spec = nodes[position].spec;
  visit_node_refs(spec, refs);
  visit_node_names(spec, [&](const NodeName& name) { f(name); });
}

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

// FNV-1a over texts, each closed by its length.
class ReadingHash {
 public:
  ReadingHash& add(std::string_view text) {
    for (unsigned char c : text) step(c);
    for (std::size_t n = text.size(), i = 0; i < sizeof n; ++i) step((n >> (8 * i)) & 0xff);
    return *this;
  }
  std::uint64_t value() const { return hash_; }

 private:
  void step(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// splitmix64's step: spreads a hash over all its bits, and gives the next
// one to try when a column name made of it is taken.
std::uint64_t mix(std::uint64_t hash) {
  hash += 0x9e3779b97f4a7c15ULL;
  hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ULL;
  hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebULL;
  return hash ^ (hash >> 31);
}

// What a query source reads besides its column's name, hashed: equal
// sources hash alike, in every process.
std::uint64_t reading_hash(const Node& source) {
  ReadingHash hash;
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

// `column` + "@" + 7 characters of the generated names' alphabet taken
// from `hash`.
ColumnName hashed_column(const ColumnName& column, std::uint64_t hash) {
  std::string name(column.view());
  name.push_back('@');
  for (std::size_t i = 0; i < kRandIdLength; ++i) {
    name.push_back(kRandIdAlphabet[hash % kRandIdAlphabet.size()]);
    hash /= kRandIdAlphabet.size();
  }
  return ColumnName(std::move(name));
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

}  // namespace

Outcome keep_apart(NodeList& nodes, Table* table, const NodeName* table_name,
                   std::unordered_set<NodeName> differ, std::vector<std::size_t> candidates,
                   OwnColumns own_columns, const Graph* graph) {
  const auto name_at = [&](std::size_t position) -> const NodeName& {
    return position == nodes.size() ? *table_name : nodes[position].name;
  };

  Outcome out;
  if (!candidates.empty()) {
    // Which candidates refer to each name: a candidate reading a renamed
    // node is renamed in its turn.
    std::unordered_map<NodeName, std::vector<std::size_t>> readers;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      for_each_reference(nodes, table, candidates[k], [&](const NodeName& name) {
        std::vector<std::size_t>& list = readers[name];
        if (list.empty() || list.back() != k) list.push_back(k);
      });
    }
    std::vector<NodeName> pending(differ.begin(), differ.end());
    while (!pending.empty()) {
      NodeName name = std::move(pending.back());
      pending.pop_back();
      auto it = readers.find(name);
      if (it == readers.end()) continue;
      for (std::size_t k : it->second) {
        const NodeName& own = name_at(candidates[k]);
        if (differ.insert(own).second) pending.push_back(own);
      }
    }
    out.same.reserve(candidates.size());
    for (std::size_t position : candidates) {
      if (!differ.contains(name_at(position))) out.same.push_back(position);
    }
  }

  // A drawn name that the graph or the incoming side bears is drawn again.
  // A small side (the common one) is searched in place: names mostly
  // differ in size, and the names drawn here by their hash.
  constexpr std::size_t kSearchedInPlace = 32;
  const bool searched_in_place = nodes.size() <= kSearchedInPlace;
  std::unordered_set<NodeName> taken;
  std::vector<std::pair<std::size_t, NodeName>> drawn;
  if (searched_in_place) {
    drawn.reserve(differ.size());
  } else {
    taken.reserve(nodes.size() + 1 + differ.size());
    for (const Node& node : nodes) taken.insert(node.name);
    if (table_name != nullptr) taken.insert(*table_name);
  }
  const auto same_name = [](const NodeName& a, const NodeName& b) {
    return a.size() == b.size() && a.view() == b.view();
  };
  const auto incoming_bears = [&](const NodeName& name) {
    if (!searched_in_place) return taken.contains(name);
    if (table_name != nullptr && same_name(*table_name, name)) return true;
    for (const Node& node : nodes) {
      if (same_name(node.name, name)) return true;
    }
    const std::size_t hash = name.shared_text().hash();
    for (const auto& [drawn_hash, drawn_name] : drawn) {
      if (drawn_hash == hash && drawn_name == name) return true;
    }
    return false;
  };
  const auto draw = [&](std::string_view prefix) {
    NodeName name = gen_fresh_id<NodeName>(prefix, [&](const NodeName& candidate) {
      return incoming_bears(candidate) || (graph != nullptr && graph->bears(candidate));
    });
    if (searched_in_place) {
      drawn.emplace_back(name.shared_text().hash(), name);
    } else {
      taken.insert(name);
    }
    return name;
  };
  out.renamed.reserve(differ.size());
  for (const NodeName& name : differ) out.renamed.emplace(name, draw(name.view()));

  std::unordered_map<NodeName, OwnColumn> own;
  if (!own_columns.empty()) {
    // A new column name that the graph or the incoming side reads otherwise
    // (a hash that happens to meet, a column so named) is hashed again.
    const auto read_otherwise = [&](const Node& source, const ColumnName& column) {
      return nodes.query_reads_otherwise(source, &column) ||
             (graph != nullptr && graph->reads_otherwise(source, &column));
    };
    own.reserve(own_columns.size());
    for (const Node& node : nodes) {
      auto given = own_columns.find(node.name);
      if (given == own_columns.end()) continue;
      const ColumnName before = source_column(node);
      ColumnName after;
      if (given->second) {
        after = std::move(*given->second);
      } else {
        std::uint64_t hash = reading_hash(node);
        after = hashed_column(before, hash);
        while (read_otherwise(node, after)) {
          hash = mix(hash);
          after = hashed_column(before, hash);
        }
      }
      own.emplace(node.name, OwnColumn{before, std::move(after), NodeName()});
    }
  }

  std::vector<Node> adapters;
  // The adapter table that offers the source `it` under its former column.
  const auto adapter_of = [&](std::unordered_map<NodeName, OwnColumn>::iterator it) {
    OwnColumn& column = it->second;
    if (column.adapter.empty()) {
      column.adapter = draw(it->first.view());
      table_op::Select select;
      select.columns.emplace_back(column.before, expr::col(column.after.view()));
      adapters.push_back(
          Node{column.adapter,
               Table{{ValueNodeRef(out.renamed.at(it->first), column.after)}, {std::move(select)}},
               std::nullopt});
    }
    return column.adapter;
  };

  // A reader that does not select the new column under its former name
  // reads the source through its adapter.
  bool through_adapters = false;
  const auto repoint = [&](NodeName& name) {
    auto it = out.renamed.find(name);
    if (it == out.renamed.end()) return;
    if (through_adapters) {
      if (auto source = own.find(name); source != own.end()) {
        name = adapter_of(source);
        return;
      }
    }
    name = it->second;
  };
  auto refs = visitor_fn([&](ValueNodeRef& ref) {
    if (!own.empty() && !through_adapters) {
      if (auto source = own.find(ref.node);
          source != own.end() && ref.column == source->second.before) {
        ref.column = source->second.after;
      }
    }
    repoint(ref.node);
  });
  // A table reading a source under its new column selects it under the
  // former one.
  const auto repoint_table = [&](Table& read) {
    through_adapters = !starts_with_a_selection(read);
    std::vector<const OwnColumn*> selected;
    if (!own.empty() && !through_adapters) {
      for (const ValueNodeRef& ref : read.value_nodes) {
        auto source = own.find(ref.node);
        if (source != own.end() && ref.column == source->second.before) {
          selected.push_back(&source->second);
        }
      }
    }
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
  };

  for (Node& node : nodes.edit()) {
    if (Table* read = std::get_if<Table>(&node.spec)) {
      repoint_table(*read);
    } else {
      through_adapters = true;
      visit_node_refs_mut(node.spec, refs);
      visit_node_names(node.spec, repoint);
    }
    auto it = out.renamed.find(node.name);
    if (it == out.renamed.end()) continue;
    // A source under a new node name still reads its column, unless it
    // names it anew: a name that fell back to the node's own is written out.
    auto source = own.find(node.name);
    set_source_column(node, source != own.end() ? source->second.after : source_column(node));
    node.name = it->second;
  }
  if (table != nullptr) repoint_table(*table);

  if (!adapters.empty()) {
    // The current table keeps its place after the last node.
    const bool table_same = !out.same.empty() && out.same.back() == nodes.size();
    nodes.append(NodeList(std::move(adapters)));
    if (table_same) out.same.back() = nodes.size();
  }
  return out;
}

}  // namespace orvik::dsl::meeting
