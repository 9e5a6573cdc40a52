#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "orvik/graph/node.hpp"
#include "orvik/value/names.hpp"

namespace orvik::dsl {

// A builder's finished nodes, in order. Copies share one store of nodes, so
// a copy costs O(1) however many nodes it holds, and so does dropping one: a
// union begun from a copy of a long builder (`t = union([t, year])` in a
// loop) costs what the other inputs bring.
//
// A list takes nodes in place at either end: after its last node while it
// ends where its store does (no list sharing the store appended past it),
// and before its first while it starts where its store does (closing a
// fork puts the branches before the forked table's nodes); the place is
// claimed atomically. Otherwise it moves to a store of its own first, as a
// vector grows. A node a list sees is never changed nor moved while another
// list shares its store: a list changes nodes (`edit`) only as its store's
// one list, copying them into a store of its own first. So copies may be
// used on their own, also on different threads, as other values.
//
// A list may see several runs, of one store or several: a short list taking
// a long one in takes its runs over rather than copying its nodes, a copy
// that leaves the room (`copy_leaving_room`) adds its nodes in runs of its
// own, so that the list it copies, which goes on growing, keeps growing in
// place, and a sparse edit (`edit_at`) copies the nodes it changes that
// another list sees, alone, splitting their runs. Neighbouring runs of like
// sizes are merged (copied into a store of the list's own), as a binary
// counter carries, so that a list grown at its ends holds O(log n) runs and
// a position is found by halving over them. Such a list takes nodes in place at the end of its
// last run (the start of its first) only where that run is its own.
//
// The store also finds its nodes by name, its sources by what they read,
// and its nodes by the names they refer to (`readers_of`),
// through indexes that grow as lookups reach the nodes, at either end (a
// lock guards them), and serve every list sharing the store: a lookup costs
// O(1), amortized over the nodes, however often the list is copied. Each
// list sees the entries of its own nodes alone. An edit forgets the entries
// of the nodes it may change.
class NodeList {
 public:
  using value_type = Node;

  // Reads the nodes in order, across the runs of a list that holds several;
  // those of a plain list (most lists) through a pointer, as a vector's
  // iterator would, since loops over nodes are the builders' hot paths.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = const Node*;
    using reference = const Node&;

    const_iterator() noexcept = default;
    const_iterator(const NodeList* list, std::size_t position) noexcept
        : list_(list), plain_(list->plain_nodes()), position_(position) {}

    reference operator*() const noexcept { return at(position_); }
    pointer operator->() const noexcept { return &at(position_); }
    reference operator[](difference_type n) const noexcept {
      return at(position_ + static_cast<std::size_t>(n));
    }
    const_iterator& operator++() noexcept {
      ++position_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++position_;
      return before;
    }
    const_iterator& operator--() noexcept {
      --position_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      const_iterator before = *this;
      --position_;
      return before;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      position_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept {
      position_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) noexcept {
      return it += n;
    }
    friend const_iterator operator+(difference_type n, const_iterator it) noexcept {
      return it += n;
    }
    friend const_iterator operator-(const_iterator it, difference_type n) noexcept {
      return it -= n;
    }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept {
      return static_cast<difference_type>(a.position_) - static_cast<difference_type>(b.position_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.position_ == b.position_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept {
      return a.position_ <=> b.position_;
    }

   private:
    const Node& at(std::size_t position) const noexcept {
      if (plain_ != nullptr) return plain_[position];
      // A walk over a list of several runs finds each run once, not each
      // node's run.
      if (position - run_begin_ >= run_size_) {
        run_ = list_->run_holding(position, run_begin_, run_size_);
      }
      return run_[position - run_begin_];
    }

    const NodeList* list_ = nullptr;
    // The first node of a plain list, else null.
    const Node* plain_ = nullptr;
    std::size_t position_ = 0;
    // Of a list of several runs, the run last read: its first node, its
    // first position in the list and its size.
    mutable const Node* run_ = nullptr;
    mutable std::size_t run_begin_ = 0;
    mutable std::size_t run_size_ = 0;
  };
  using iterator = const_iterator;

  NodeList() noexcept = default;
  NodeList(std::vector<Node> nodes);
  NodeList(std::initializer_list<Node> nodes) : NodeList(std::vector<Node>(nodes)) {}
  NodeList(const NodeList& other) noexcept;
  NodeList(NodeList&& other) noexcept;
  NodeList& operator=(const NodeList& other) noexcept;
  NodeList& operator=(NodeList&& other) noexcept;
  ~NodeList();

  // A copy that takes no room in place at either end of the nodes it
  // shares with this list: what it adds goes into runs of its own, so that
  // this list (a fork's input, which grows when the fork closes) keeps
  // growing in place while the copy lives. Costs O(1).
  NodeList copy_leaving_room() const;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, size_); }
  const Node& operator[](std::size_t position) const noexcept {
    return runs_ == nullptr ? store_node(offset_ + position) : run_node(position);
  }
  const Node& back() const noexcept { return (*this)[size_ - 1]; }
  // How many runs of stores the nodes lie in (1 for most lists; 0 empty).
  std::size_t run_count() const noexcept;

  std::vector<Node> to_vector() const { return std::vector<Node>(begin(), end()); }
  // The nodes, moved out when no other list shares them (copied
  // otherwise); the list is left empty.
  std::vector<Node> into_vector() &&;

  void push_back(Node node);
  // Appends the nodes of `other` but those at the positions `left_out`
  // (ascending; one past its last node counts for none), moved when no other
  // list shares them, leaving `other` empty. An empty list takes a whole
  // `other` over; a list shorter than a long `other` takes its runs over as
  // they are, split where nodes are left out (a few), so that what it costs
  // is what this list holds, not what `other` brings.
  void append(NodeList&& other, const std::vector<std::size_t>& left_out = {});
  // As `append`, but the nodes of `other` go before this list's first node:
  // what it costs is what `other` brings.
  void prepend(NodeList&& other, const std::vector<std::size_t>& left_out = {});
  // Takes the last node off (moved out when no other list shares it).
  Node take_back();
  // Keeps the first `size` nodes.
  void truncate(std::size_t size);
  // The positions of the nodes that lie in runs another list shares, as
  // ascending, disjoint [begin, end) ranges (those `Slots::add` takes in).
  std::vector<std::pair<std::size_t, std::size_t>> shared_positions() const;
  // Takes the nodes at positions [from, to) out (what follows moves down).
  void erase(std::size_t from, std::size_t to);

  // The nodes, to be changed in place until the list is next appended to or
  // copied. The nodes from `from` on may change in any way; those before it
  // keep their names and what they read, if sources (their references may
  // change). Copies them first when another list shares them.
  std::span<Node> edit(std::size_t from = 0);
  // The nodes at `positions` (ascending, distinct, each below `size()`), to
  // be changed in place in any way (name, spec, references) before the list
  // is next looked up in (its indexes take the nodes in as lookups reach
  // them); the pointers hold until the list is next appended to, copied or
  // edited. Those another list sees are copied, alone, into a store of this
  // list's own, their runs split around them (the others change where they
  // lie): O(k + log n) amortized however many lists share the rest, which
  // never see the change.
  std::vector<Node*> edit_at(std::span<const std::size_t> positions);

  // The first node named `name`, or null. A caller that knows that none of
  // the nodes [known_from, known_to) bears it gives them, so that short runs
  // of nodes around them are read in place rather than indexed.
  const Node* first_named(const NodeName& name, std::size_t known_from = 0,
                          std::size_t known_to = 0) const;
  // The position of the first node named `name`, or `size()`.
  std::size_t position_named(const NodeName& name) const;
  // Whether an SQL or GraphQL source (`is_query_source`) of the list reads
  // `column` (null: the column of `source`) of the data view of the query
  // source `source` otherwise than `source` would under that name.
  bool query_reads_otherwise(const Node& source, const ColumnName* column = nullptr) const;
  // The first SQL or GraphQL source of the list that picks what the query
  // source `source` picks (`picks_the_same`), under any column name, or
  // null.
  const Node* query_reading_alike(const Node& source) const;
  // A source of the list that is what the source `source` reads: for an SQL
  // or GraphQL source `query_reading_alike`, unless one reads the same under
  // its very column (`reads_the_same`); for others the first reading the
  // same; or null.
  const Node* source_alike(const Node& source) const;
  // Appends to `positions`, ascending, the position of each node of the
  // list whose spec refers to `name`: through a column reference's node part
  // (`visit_node_refs`) or a name (`visit_node_names`). Costs O(runs) index
  // lookups plus what it finds, the index growing as the name index does.
  void readers_of(const NodeName& name, std::vector<std::size_t>& positions) const;
  // Appends to `positions` the position of each source of the list that a
  // meeting holding it against `source` could tie to it: one reading the
  // same, and, of an SQL or GraphQL source, one picking the same or reading
  // the same column of its data view (in no order, perhaps twice).
  void sources_meeting(const Node& source, std::vector<std::size_t>& positions) const;

  friend bool operator==(const NodeList& a, const NodeList& b);
  friend bool operator==(const NodeList& a, const std::vector<Node>& b);

 private:
  struct Store;

 public:
  // Where the nodes of lists lie, in stores other lists share: the very
  // nodes (the same slots of one store) met again in another list are known
  // by where they lie, not by going over them. (Branches joining a branch
  // of a fork over a long chain each hold a run of that chain's store, the
  // later runs covering the earlier ones.) Holds the stores.
  class Slots {
   public:
    Slots() = default;
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    ~Slots();

    bool empty() const noexcept { return ranges_.empty(); }
    // Takes in the runs of `list` that lie in a store another list shares.
    void add(const NodeList& list);
    void add(Slots&& other);
    // The positions of `list` whose nodes lie where nodes taken in do, as
    // ascending, disjoint [begin, end) ranges.
    std::vector<std::pair<std::size_t, std::size_t>> in(const NodeList& list) const;

   private:
    struct Range {
      Store* store;
      std::size_t begin;
      std::size_t end;
    };
    void add(Store* store, std::size_t begin, std::size_t end);
    // The slots taken in, by store and slot: per store ascending, disjoint
    // and apart. Each store is held once.
    std::vector<Range> ranges_;
  };

 private:
  struct Run;
  struct Runs;

  const Node& store_node(std::size_t slot) const noexcept;
  // The first node of a plain list; null for an empty list or one of
  // several runs.
  const Node* plain_nodes() const noexcept;
  const Node& run_node(std::size_t position) const noexcept;
  // The first node of the run holding `position` (a list of several runs),
  // with the run's first position in the list and its size.
  const Node* run_holding(std::size_t position, std::size_t& begin,
                          std::size_t& size) const noexcept;

  // Whether no other list shares the store.
  bool alone() const noexcept;
  // Room for `count` nodes after the last one, or before the first one, in
  // place or in a new store; the caller constructs them there.
  Node* claim_back(std::size_t count);
  Node* claim_front(std::size_t count);
  // The same for a list of several runs: in place at the end run when this
  // list may grow it there, else in a run of its own.
  Node* claim_run_back(std::size_t count);
  Node* claim_run_front(std::size_t count);
  // The runs, this list's own (copied first when another list shares them).
  Runs& own_runs();
  // Makes a plain list one of several runs.
  void to_runs();
  // Merges neighbouring runs of like sizes (a list of several runs, its
  // own), so that it holds O(log n) of them; works the runs' first positions
  // out again.
  void settle_runs();
  // Whether `settle_runs` merges the runs `k` and `k + 1`.
  bool merges(std::size_t k) const noexcept;
  // Copies (moves, where no other list sees them) the runs `k` and `k + 1`
  // into one store of this list's own.
  void merge_runs(std::size_t k);
  // Copies (or moves, where no other list sees them) the nodes of a list of
  // several runs into one store of its own with `front` and `back` room.
  void flatten(std::size_t front, std::size_t back);
  // Moves to a new store with room for `front` nodes before the first and
  // `back` after the last, the nodes moved when no other list shares them,
  // else copied.
  void move_to_new_store(std::size_t front, std::size_t back);
  // The room before the first node and after the last that a new store
  // keeps, so that a list growing at both ends keeps growing in place.
  std::size_t front_room() const noexcept;
  std::size_t back_room() const noexcept;
  // `append` (`before` false) or `prepend`.
  void take_in(NodeList&& other, const std::vector<std::size_t>& left_out, bool before);
  // Whether `take_in` takes the runs of `other` over rather than its nodes.
  bool links(const NodeList& other, const std::vector<std::size_t>& left_out) const noexcept;
  void link(NodeList&& other, const std::vector<std::size_t>& left_out, bool before);
  // Constructs the nodes of `other` but those at `left_out` (as `append`
  // takes them) at `slots`, `count` of them; on a failed copy destroys
  // those made and rethrows.
  static void construct_from(Node* slots, std::size_t count, NodeList& other,
                             const std::vector<std::size_t>& left_out);
  void release() noexcept;
  // Becomes a plain list of its nodes, which `store` holds from the slot
  // `offset` on.
  void adopt(Store* store, std::size_t offset) noexcept;
  // The node at the first slot that `ask(sources, begin, end, node_at)`
  // finds (kNoSlot: none) in the source index of a run's store, run by
  // run; or null.
  template <class Ask>
  const Node* first_source(Ask&& ask) const;
  // Calls `f(run, its first position, whether no other list sees it)` for
  // each run, in order.
  template <class F>
  void for_each_run(F&& f) const;

  // A plain list: the run of `store_` from the slot `offset_` on. A list of
  // several runs (`runs_`): the runs in order, `store_` null.
  Store* store_ = nullptr;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
  Runs* runs_ = nullptr;
};

}  // namespace orvik::dsl
