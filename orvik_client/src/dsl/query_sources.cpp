/*
 * Keeps a set of SQL and GraphQL source nodes, keyed by the text of their column (the node's name
 * when none is given) together with their data view, in an open-addressed table with linear
 * probing. `add` keeps the first node seen for each key and ignores later ones; `find` looks a key
 * up, optionally under another column name. The table size is a power of two and stays at least
 * twice the count, so every probe reaches an empty slot.
 */
#include "query_sources.hpp"

#include <variant>

namespace orvik::dsl {
namespace {

// The texts of a source column's column (its node's name when it names
// none) and data view, without copying either name; null for other nodes.
struct Key {
  const detail::SharedText* column = nullptr;
  const detail::SharedText* view = nullptr;

  std::size_t hash() const noexcept {
    const std::size_t h = column->hash();
    return h ^ (view->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  friend bool operator==(const Key& a, const Key& b) noexcept {
    // Compares the texts themselves, so equal names held by different nodes give equal keys.
    return a.column->view() == b.column->view() && a.view->view() == b.view->view();
  }
};

template <class Spec>
Key query_key(const Spec& spec, const Node& node) {
  return Key{spec.column_name ? &spec.column_name->shared_text() : &node.name.shared_text(),
             &spec.data_view_name.shared_text()};
}

// The key of an SQL or GraphQL source.
Key key_of(const Node& node) {
  if (const auto* sql = std::get_if<SqlValueNode>(&node.spec)) return query_key(*sql, node);
  if (const auto* graphql = std::get_if<GraphQlArrayParam>(&node.spec)) {
    return query_key(*graphql, node);
  }
  return Key{};
}

}  // namespace

void QuerySources::add(const Node& node) {
  const Key key = key_of(node);
  if (key.column == nullptr) return;
  // Grows before probing, so the table never gets more than half full.
  if (2 * (count_ + 1) > slots_.size()) reserve(count_ + 1);
  const std::size_t hash = key.hash();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].node != nullptr; i = (i + 1) & mask) {
    // A node with the same key already holds this slot; the node that was kept first stays.
    if (slots_[i].hash == hash && key_of(*slots_[i].node) == key) return;
  }
  place(&node, hash);
}

const Node* QuerySources::find(const Node& source, const ColumnName* column) const {
  // This also covers a table never allocated, where `slots_.size() - 1` would wrap around.
  if (count_ == 0) return nullptr;
  Key key = key_of(source);
  if (key.column == nullptr) return nullptr;
  // The data view stays that of `source`; only the column name is swapped.
  if (column != nullptr) key.column = &column->shared_text();
  const std::size_t hash = key.hash();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].node != nullptr; i = (i + 1) & mask) {
    if (slots_[i].hash == hash && key_of(*slots_[i].node) == key) return slots_[i].node;
  }
  return nullptr;
}

void QuerySources::place(const Node* node, std::size_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].node != nullptr) i = (i + 1) & mask;
  slots_[i] = Slot{node, hash};
  ++count_;
}

void QuerySources::reserve(std::size_t sources) {
  // Example: a 16-slot table asked to hold 9 sources doubles to 32, since 16 < 18.
  std::size_t size = slots_.empty() ? 16 : slots_.size();
  while (size < 2 * sources) size *= 2;
  if (size == slots_.size()) return;
  // The mask changes with the size, so every entry is placed again; `place` rebuilds `count_`.
  std::vector<Slot> added = std::move(slots_);
  slots_.assign(size, Slot{});
  count_ = 0;
  for (const Slot& slot : added) {
    if (slot.node != nullptr) place(slot.node, slot.hash);
  }
}

}  // namespace orvik::dsl
