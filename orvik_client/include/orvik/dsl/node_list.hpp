#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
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
// The store also finds its nodes by name and its sources by what they read,
// through indexes that grow as lookups reach the nodes, at either end (a
// lock guards them), and serve every list sharing the store: a lookup costs
// O(1), amortized over the nodes, however often the list is copied. Each
// list sees the entries of its own nodes alone. An edit forgets the entries
// of the nodes it may change.
class NodeList {
 public:
  using value_type = Node;
  using iterator = const Node*;
  using const_iterator = const Node*;

  NodeList() noexcept = default;
  NodeList(std::vector<Node> nodes);
  NodeList(std::initializer_list<Node> nodes) : NodeList(std::vector<Node>(nodes)) {}
  NodeList(const NodeList& other) noexcept;
  NodeList(NodeList&& other) noexcept;
  NodeList& operator=(const NodeList& other) noexcept;
  NodeList& operator=(NodeList&& other) noexcept;
  ~NodeList();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Node* begin() const noexcept;
  const Node* end() const noexcept { return begin() + size_; }
  const Node& operator[](std::size_t position) const noexcept { return begin()[position]; }
  const Node& back() const noexcept { return begin()[size_ - 1]; }

  std::vector<Node> to_vector() const { return std::vector<Node>(begin(), end()); }
  // The nodes, moved out when no other list shares them (copied
  // otherwise); the list is left empty.
  std::vector<Node> into_vector() &&;

  void push_back(Node node);
  // Appends the nodes of `other` but those at the positions `left_out`
  // (ascending; one past its last node counts for none), moved when no other
  // list shares them, leaving `other` empty. An empty list takes a whole
  // `other` over.
  void append(NodeList&& other, const std::vector<std::size_t>& left_out = {});
  // As `append`, but the nodes of `other` go before this list's first node:
  // what it costs is what `other` brings.
  void prepend(NodeList&& other, const std::vector<std::size_t>& left_out = {});
  // Takes the last node off (moved out when no other list shares it).
  Node take_back();
  // Keeps the first `size` nodes.
  void truncate(std::size_t size);

  // The nodes, to be changed in place until the list is next appended to or
  // copied. The nodes from `from` on may change in any way; those before it
  // keep their names and what they read, if sources (their references may
  // change). Copies them first when another list shares them.
  std::span<Node> edit(std::size_t from = 0);

  // The first node named `name`, or null. A caller that knows that none of
  // the nodes [known_from, known_to) bears it gives them, so that short runs
  // of nodes around them are read in place rather than indexed.
  const Node* first_named(const NodeName& name, std::size_t known_from = 0,
                          std::size_t known_to = 0) const;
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

  friend bool operator==(const NodeList& a, const NodeList& b);
  friend bool operator==(const NodeList& a, const std::vector<Node>& b);

 private:
  struct Store;

  // Whether no other list shares the store.
  bool alone() const noexcept;
  // Room for `count` nodes after the last one, or before the first one, in
  // place or in a new store; the caller constructs them there.
  Node* claim_back(std::size_t count);
  Node* claim_front(std::size_t count);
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
  // Constructs the nodes of `other` but those at `left_out` (as `append`
  // takes them) at `slots`, `count` of them; on a failed copy destroys
  // those made and rethrows.
  static void construct_from(Node* slots, std::size_t count, NodeList& other,
                             const std::vector<std::size_t>& left_out);
  // As the store's one list: drops the nodes (and their index entries)
  // from the slot `slot` on, or before it.
  void drop_from(std::size_t slot) noexcept;
  void drop_before(std::size_t slot) noexcept;
  void release() noexcept;

  Store* store_ = nullptr;
  // The slot of the store that holds the first node.
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvik::dsl
