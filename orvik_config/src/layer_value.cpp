#include "layer_value.hpp"

#include <utility>

namespace orvik::config::detail {

std::string_view LayerValue::kind_name() const noexcept {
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

void set(LayerTable& table, std::string_view key, LayerValue value) {
  if (LayerValue* existing = find(table, key)) {
    *existing = std::move(value);
    return;
  }
  table.push_back(LayerEntry{std::string(key), std::move(value)});
}

void merge_into(LayerTable& lower, LayerTable upper) {
  for (auto& entry : upper) {
    LayerValue* below = find(lower, entry.key);
    if (below && below->table() && entry.value.table()) {
      merge_into(*below->table(), std::move(*entry.value.table()));
      below->origin = std::move(entry.value.origin);
    } else {
      set(lower, entry.key, std::move(entry.value));
    }
  }
}

}  // namespace orvik::config::detail
