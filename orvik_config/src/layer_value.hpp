#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvik::config::detail {

// One value of a configuration layer, before it is read into the record,
// with where it came from so that a wrong value can be named.
struct LayerValue;
struct LayerEntry;

struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};

// TOML dates and times: never a valid value here, only named in errors.
struct DateTime {
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Where a value was set: "ORVIK_API_TENANT", or a file and a line.
struct Origin {
  std::string description;
  bool environment = false;
};

using LayerList = std::vector<LayerValue>;
using LayerTable = std::vector<LayerEntry>;

struct LayerValue {
  std::variant<bool, Integer, double, std::string, DateTime, LayerList, LayerTable> data;
  Origin origin;

  // "a text", "an integer", … for messages.
  std::string_view kind_name() const noexcept;
  const LayerTable* table() const noexcept { return std::get_if<LayerTable>(&data); }
  LayerTable* table() noexcept { return std::get_if<LayerTable>(&data); }
};

struct LayerEntry {
  std::string key;
  LayerValue value;
};

// The entry of `table` named `key`, or null.
const LayerValue* find(const LayerTable& table, std::string_view key) noexcept;
LayerValue* find(LayerTable& table, std::string_view key) noexcept;

// Sets `key` in `table`, replacing an entry of that name.
void set(LayerTable& table, std::string_view key, LayerValue value);

// Lays `upper` over `lower`, key by key: a value replaces the one below it,
// except that two tables merge to any depth. A list replaces a list whole.
void merge_into(LayerTable& lower, LayerTable upper);

}  // namespace orvik::config::detail
