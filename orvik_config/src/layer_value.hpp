#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvik::config::detail {

// The deepest nesting a configuration value may have, as written: table
// headers, dotted keys and brackets of a TOML file, brackets of an
// environment value. Deeper input is refused before anything walks it, so
// every recursion over a layer is bounded (an array-of-tables header can
// at most double the written depth).
inline constexpr std::size_t kMaxNesting = 128;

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
  using Data = std::variant<bool, Integer, double, std::string, DateTime, LayerList, LayerTable>;
  Data data;
  Origin origin;

  LayerValue(Data data_, Origin origin_) : data(std::move(data_)), origin(std::move(origin_)) {}
  LayerValue(LayerValue&&) noexcept = default;
  LayerValue& operator=(LayerValue&&) noexcept = default;
  // Frees the levels below one at a time, as converting and merging walk
  // them: a tree as deep as the limits allow would take much of a small stack.
  ~LayerValue();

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
// except that two tables merge to any depth (without recursion). A list
// replaces a list whole.
void merge_into(LayerTable& lower, LayerTable upper);

}  // namespace orvik::config::detail
