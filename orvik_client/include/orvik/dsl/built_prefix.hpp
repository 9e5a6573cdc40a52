#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvik/dsl/name_clash.hpp"
#include "orvik/dsl/node_list.hpp"
#include "orvik/dsl/query_readings.hpp"
#include "orvik/dsl/source_table.hpp"
#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// What finishing a node list learnt about it, so that finishing the list
// again after nodes were added treats only the added ones. A builder that
// grows by joins is finished once per join, and one that forks and closes
// the fork once per fork; going over every node each time would make a
// chain of n steps cost O(n^2).
//
// Finishing drops each node whose name repeats an earlier one (the two must
// be equal: a later node that differs is refused, see NameClash), then merges
// each source column into the first one that reads the same thing (see
// `reads_the_same`), re-pointing references to the merged ones. Sources
// that read differently are never merged: each is read by its own
// references. A finished list has unique names and no two sources reading
// the same thing, so finishing it again
// changes nothing: with the appended nodes, the earlier ones all stay, and a
// reference among them changes only if it names an appended node that is
// merged away. Such a reference names a node that the finished list did not
// have; those names are remembered, so the earlier nodes are walked again
// only when one of them is merged away (each such walk is O(list), the
// worst case: every finish merging away a node that an earlier node named
// in advance).
//
// Nodes put before the finished ones (closing a fork puts the branches
// before the forked table's nodes, `prepended`) join them as they are when
// none of them bears a name another node bears nor reads what another
// source reads: those would drop or merge a node after them, and then the
// whole list is finished again.
//
// A join's incoming side, when it is long, is taken in without an entry
// per node (`incoming_after`): a chain that grows on the incoming side
// (each year taking last year's figure from the chain so far) would
// otherwise go over the chain at every step. The list's own indexes, which
// its store keeps for every list sharing it, answer for those nodes (the
// `indexed` range): a name is looked up there after the entries, and, while
// there is such a range, what a meeting asks of the finished sources is
// asked of the list. The next finish checks that the side joins the
// finished nodes as it stands, so that a joined builder never finished
// again (a fork's branch, gathered into a union) pays nothing for it.
//
// The record belongs to the list it describes: a copy describes a copy of
// the list; a move carries the record along and leaves the source empty.
// Copies of a builder share one (SharedBuiltPrefix below).
class BuiltPrefix {
 public:
  BuiltPrefix() = default;
  BuiltPrefix(const BuiltPrefix& other);
  BuiltPrefix& operator=(const BuiltPrefix& other);
  BuiltPrefix(BuiltPrefix&& other) noexcept;
  BuiltPrefix& operator=(BuiltPrefix&& other) noexcept;
  ~BuiltPrefix() = default;

  // The finished nodes are `size()` nodes from position `front()` on.
  std::size_t front() const noexcept { return front_; }
  std::size_t size() const noexcept { return count_; }
  // The node parts of references among the finished nodes that no finished
  // node bears.
  const std::unordered_set<NodeName>& unresolved() const noexcept { return unresolved_; }

  // `count` nodes were put before the first node of the list.
  void prepended(std::size_t count) noexcept;

  // Finishes `nodes` in place. Its nodes from `front()` on, `size()` of
  // them, must be the list this record describes, unchanged; afterwards the
  // record describes all of `nodes`. A node named like an earlier one that
  // differs from it is a NameClash: `nodes` stay as they were, and so does
  // the record but that it may have taken in the nodes before the finished
  // ones. Contents are compared only where names meet.
  Expected<void, NameClash> finish(NodeList& nodes);

  // Whether the nodes after those the record describes (`front()` 0) are
  // as finishing would leave them, and few: none a source, none named like
  // another node. A copy of a builder sharing the record with the builder
  // it copies (a fork's input closed around one branch) then leaves them
  // out of the record rather than taking a copy of it, which would cost
  // what the whole list holds.
  bool tail_finished(const NodeList& nodes) const;

  // The position of the finished node named `name` in `nodes`, the list the
  // record describes, if there is one. Ask `entered_position` first where
  // a miss goes on to search the list anyway (`node_named`).
  std::optional<std::size_t> position_of(const NodeList& nodes, const NodeName& name) const {
    if (std::optional<std::size_t> entered = entered_position(name)) return entered;
    return indexed_position(nodes, name);
  }
  // The position of the finished node named `name` among those the record
  // holds an entry of.
  std::optional<std::size_t> entered_position(const NodeName& name) const {
    auto it = positions_.find(name);
    if (it == positions_.end()) return std::nullopt;
    return it->second + shift_;
  }
  // Whether the list's indexes answer for some finished nodes (see above).
  bool indexed() const noexcept { return indexed_count_ != 0; }

  // Whether a finished SQL or GraphQL source (`is_query_source`) of
  // `column` (null: the column of `source`) of the data view of the query
  // source `source` reads it otherwise than `source` would under that name.
  // `nodes` is the list the record describes, finished: a node after the
  // finished ones is no source (`tail_finished`). (The index these three
  // ask is made as they first ask it, under a lock, as copies of a builder
  // share the record: a list finished only to be written never needs it.
  // With an `indexed` range they ask the list's.)
  bool query_reads_otherwise(const NodeList& nodes, const Node& source,
                             const ColumnName* column) const;
  // The first finished SQL or GraphQL source that picks what the query
  // source `source` picks (`picks_the_same`), under any column name, or
  // null. `nodes` as above.
  const Node* query_reading_alike(const NodeList& nodes, const Node& source) const;
  // A finished source that is what the source `source` reads: for an SQL or
  // GraphQL source `query_reading_alike`, unless one reads the same under its
  // very column (`reads_the_same`); for others the one reading the same; or
  // null. `nodes` as above.
  const Node* source_alike(const NodeList& nodes, const Node& source) const;

  // Leaves out of `incoming`, nodes about to be put before the finished
  // ones (`nodes` is the list the record describes), each source column
  // that reads what a finished one reads: it is that source, which keeps
  // its place, and the references among `incoming` and in `table` (the
  // current table that reads them) are re-pointed at it. So the nodes that
  // stay join the finished ones as they are, where finishing would merge
  // the finished source into the one put before it, going over every node
  // after it. Costs what `incoming` and `table` hold.
  void leave_out_read(NodeList& incoming, Table& table, const NodeList& nodes) const;

  // What a join's incoming side brings besides its nodes.
  struct Incoming {
    // Names its nodes may refer to without bearing them: its record's
    // unresolved ones and the references of the nodes its record did not
    // describe (before its meeting).
    std::vector<NodeName> referred;
    // The positions, in the joined list, of its sources that its meeting
    // renamed or whose column it named anew: the only ones that may read
    // what another of its sources reads.
    std::vector<std::size_t> changed;
  };
  // The nodes at the positions [from, to), appended after the finished ones
  // (`front()` 0) and the few after them that `tail_finished` lets be, are
  // a join's incoming side as its meeting left it, finished before it, and
  // `from` is small beside them. The next finish takes them in as they
  // stand, without a walk, when they leave a finished list: none of the
  // nodes before `from` is named like one of them, nor a source reading what
  // one of them reads, nor do two changed ones read alike (a lookup in the
  // list's indexes for each node before `from` and each changed one); it
  // goes over them otherwise. Forgotten when nodes are put in front.
  void incoming_after(std::size_t from, std::size_t to, Incoming incoming);

  // Forgets everything: the next finish goes over the whole list.
  void clear() noexcept;

 private:
  // Finishes the nodes before the finished ones, if they join them as they
  // are; otherwise leaves the record as it was and returns false.
  bool finish_front(const NodeList& nodes);
  // Whether the incoming side (`incoming_`) joins the finished nodes as it
  // stands: if so, the names the references of the nodes before its end
  // leave unresolved. Changes nothing.
  std::optional<std::unordered_set<NodeName>> incoming_joins(const NodeList& nodes) const;
  // Takes in the nodes after the finished ones up to position `to`, which
  // join them leaving `unresolved` unresolved, as an `indexed` range: O(1)
  // however many they are.
  void take_in_indexed(std::size_t to, std::unordered_set<NodeName> unresolved);
  // `finish` of a record that the nodes from `front_` on match.
  Expected<void, NameClash> finish_after_front(NodeList& nodes);

  // A name's hash, kept in its entry of `positions_` (a hasher that may
  // throw is what makes the standard library keep it): most lookups (a
  // meeting's, of names the list lacks) walk a bucket of other names, told
  // apart by their hashes without reading their texts, which sit elsewhere.
  struct KeptHash {
    std::size_t operator()(const NodeName& name) const { return name.shared_text().hash(); }
  };
  using Positions = std::unordered_map<NodeName, std::size_t, KeptHash>;
  // An entry of `positions_`.
  using Entry = Positions::value_type;

  // The position of the finished node named `name` in the `indexed`
  // range, found through the list's index of names: the first node of the
  // name, which is that one when the range holds one (a finished name is
  // borne once, and a node put before the finished ones bears none).
  std::optional<std::size_t> indexed_position(const NodeList& nodes, const NodeName& name) const;
  // Whether the finished nodes bear `name`.
  bool bears(const NodeList& nodes, const NodeName& name) const {
    return positions_.contains(name) || indexed_position(nodes, name).has_value();
  }
  // The position of the source in the `indexed` range that reads what
  // `source` reads (`reads_the_same`) among those `nodes` finds, if any;
  // `met` is room for the candidates.
  std::optional<std::size_t> indexed_reading_same(const NodeList& nodes, const Node& source,
                                                  std::vector<std::size_t>& met) const;
  // Whether the position `position` of the list is in the `indexed` range.
  bool in_indexed(std::size_t position) const noexcept {
    return position - (indexed_begin_ + shift_) < indexed_count_;
  }

  std::size_t front_ = 0;
  std::size_t count_ = 0;
  // The positions below are held less `shift_` (modulo 2^64), so that
  // nodes put before them move them all at once.
  std::size_t shift_ = 0;
  // The finished nodes that the list's indexes answer for: `indexed_count_`
  // from `indexed_begin_` (held less `shift_`) on. A node there may have an
  // entry too (one after the range when a later one took it in).
  std::size_t indexed_begin_ = 0;
  std::size_t indexed_count_ = 0;
  // Where each finished node is, by name.
  Positions positions_;
  // The finished source columns by what they read (`reads_hash`), each
  // held as its entry of `positions_` (which stays where it is while the
  // node lives), so that its node is found without a lookup while the nodes
  // move.
  SourceTable<const Entry*> readings_;
  // The finished SQL and GraphQL sources (appended ones in list order,
  // those put in front after them), and their index as a meeting asks it,
  // which holds the first `queried_` of them.
  std::vector<const Entry*> query_entries_;
  mutable std::mutex queries_lock_;
  mutable QueryReadings<const Entry*> queries_;
  mutable std::size_t queried_ = 0;
  // The node of an entry, and whether one comes before another in the list.
  const Node& node_of(const NodeList& nodes, const Entry* entry) const {
    return nodes[entry->second + shift_];
  }
  bool earlier(const Entry* a, const Entry* b) const {
    return a->second + shift_ < b->second + shift_;
  }
  // Takes the finished sources `queries_` lacks in; under `queries_lock_`.
  void index_queries(const NodeList& nodes) const;
  // Node parts of references among the finished nodes that no finished node
  // bears.
  std::unordered_set<NodeName> unresolved_;
  // A join's incoming side that the next finish takes in as it stands if
  // it can (`incoming_after`).
  struct PendingIncoming {
    std::size_t from;
    std::size_t to;
    Incoming incoming;
  };
  std::optional<PendingIncoming> incoming_;
};

// The build record of a builder's nodes, which the builder's copies share
// until one of them finishes nodes it added (copy on write): a copy of a
// long builder (each input of a union, say) costs O(1) and still knows what
// is built, so a union begun from a copy of the builder, then joined or
// forked, is not finished again from its first node. The first holder to
// change a shared record copies it, which costs what finishing the list
// from scratch would cost, once.
class SharedBuiltPrefix {
 public:
  const BuiltPrefix& get() const noexcept {
    return record_ != nullptr ? *record_ : nothing_built();
  }
  const BuiltPrefix* operator->() const noexcept { return &get(); }
  // Whether another holder shares the record.
  bool shared() const noexcept { return record_ != nullptr && record_.use_count() > 1; }
  // The record, to be changed; copied first while another holder shares it.
  BuiltPrefix& to_change();
  // Forgets everything: the next finish goes over the whole list.
  void clear() noexcept { record_.reset(); }

 private:
  // The record of a builder that has finished nothing.
  static const BuiltPrefix& nothing_built() noexcept;

  std::shared_ptr<BuiltPrefix> record_;
};

}  // namespace orvik::dsl
