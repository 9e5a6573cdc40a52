/*
 * Implements the layered configuration tree: destroying a value without deep recursion, naming its
 * kind for messages, looking up and setting keys in ordered tables, and laying one layer over
 * another. Tables are vectors of entries searched linearly, so the first entry with a key is the
 * one found and replaced, and new keys keep their insertion order. Destruction and merging both
 * walk the tree through explicit work lists, so deep nesting costs heap rather than stack frames.
 */
#include "layer_value.hpp"

#include <utility>

namespace orvik::config::detail {
namespace {

// Moves the children of `value` that hold values of their own to `pending`.
void take_nested(LayerValue& value, std::vector<LayerValue>& pending) {
  if (auto* items = std::get_if<LayerList>(&value.data)) {
    for (auto& item : *items) {
      if (item.table() || std::holds_alternative<LayerList>(item.data)) {
        pending.push_back(std::move(item));
      }
    }
  } else if (auto* entries = value.table()) {
    for (auto& entry : *entries) {
      if (entry.value.table() || std::holds_alternative<LayerList>(entry.value.data)) {
        pending.push_back(std::move(entry.value));
      }
    }
  }
}

}  // namespace

// Nested lists and tables are moved to a flat work list and taken apart one at a time, so a deep
// tree never makes destructors call each other to its full depth.
LayerValue::~LayerValue() {
  std::vector<LayerValue> pending;
  take_nested(*this, pending);
  while (!pending.empty()) {
    LayerValue value = std::move(pending.back());
    pending.pop_back();
    take_nested(value, pending);
  }
}

std::string_view LayerValue::kind_name() const noexcept {
  // The cases follow the order of the alternatives in `data`; every index past 5 is named a table.
  switch (data.index()) {
    case 0:
      return "a boolean";
    case 1:
      return std::get<Integer>(data).negative ? "a negative integer" : "an integer";
    case 2:
      return "a fractional number";
    case 3:
      return "a text";
    case 4:
      return "a date or time";
    case 5:
      return "a list";
    default:
      return "a table";
  }
}

const LayerValue* find(const LayerTable& table, std::string_view key) noexcept {
  for (const auto& entry : table) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

LayerValue* find(LayerTable& table, std::string_view key) noexcept {
  for (auto& entry : table) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

// An existing key keeps its place and gets the new value; a new key goes at the end.
void set(LayerTable& table, std::string_view key, LayerValue value) {
  if (LayerValue* existing = find(table, key)) {
    *existing = std::move(value);
    return;
  }
  table.push_back(LayerEntry{std::string(key), std::move(value)});
}

// Upper values win key by key, and only two tables under one key merge further, the upper origin
// taking over: lower {engine={url=a, tenant=t}} under upper {engine={url=b}} gives {engine={url=b,
// tenant=t}}.
void merge_into(LayerTable& lower, LayerTable upper) {
  // Pairs of tables still to merge; the upper ones stay in place inside
  // `upper` until the end.
  std::vector<std::pair<LayerTable*, LayerTable*>> pending{{&lower, &upper}};
  std::vector<std::size_t> both_tables;
  while (!pending.empty()) {
    auto [below_table, above_table] = pending.back();
    pending.pop_back();
    both_tables.clear();
    for (std::size_t i = 0; i < above_table->size(); ++i) {
      LayerEntry& entry = (*above_table)[i];
      const LayerValue* below = find(*below_table, entry.key);
      // A list over a list, or a table over a scalar, replaces the lower value whole.
      if (below && below->table() && entry.value.table()) {
        both_tables.push_back(i);
      } else {
        set(*below_table, entry.key, std::move(entry.value));
      }
    }
    // Taken only now: `set` may have moved the entries below.
    for (const std::size_t i : both_tables) {
      LayerEntry& entry = (*above_table)[i];
      LayerValue* below = find(*below_table, entry.key);
      below->origin = std::move(entry.value.origin);
      pending.emplace_back(below->table(), entry.value.table());
    }
  }
}

}  // namespace orvik::config::detail
