#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/graph/generic_node.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/graph/table.hpp"
#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/value/aggregation.hpp"
#include "orvik/value/condition.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// The operations a breakdown applies to the rows of chosen levels.
namespace level_op {

// The first key is the most significant.
struct Sort {
  std::vector<SortBy> keys;
  friend bool operator==(const Sort&, const Sort&) = default;
};

struct Filter {
  Condition condition;
  friend bool operator==(const Filter&, const Filter&) = default;
};

// Absent values stay absent in the record; the breakdown reads an absent
// offset as 0 and an absent limit as the largest u32.
struct Limit {
  std::optional<std::int64_t> offset;
  std::optional<std::uint32_t> limit;
  friend bool operator==(const Limit&, const Limit&) = default;
};

}  // namespace level_op

using LevelOperation = std::variant<level_op::Sort, level_op::Filter, level_op::Limit>;

// Levels `start` (included) to `end` (excluded); level 0 is the grand
// total, level n groups by the first n keys. A range with start >= end
// selects no level and is kept as it is.
struct LevelRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};

// One level operation and the levels it applies to (every level when the
// range is absent).
struct LevelOperationEntry {
  std::optional<LevelRange> range;
  LevelOperation operation;
  friend bool operator==(const LevelOperationEntry&, const LevelOperationEntry&) = default;
};

// A multi-level hierarchy of totals over a table, as one generic node kind
// registered under "Breakdown". Read from a node document it is written back
// unchanged; the breakdown algorithm builds the same record from Python's
// arguments.
struct Breakdown final : GenericNodeSpec {
  // The grouping keys, coarsest first: level n groups by the first n.
  std::vector<ValueNodeRef> attributes;
  // The aggregations computed at every level.
  std::vector<Aggregation> value_nodes;
  // Given to every level's group-by; True when the caller has none.
  Condition filter = Condition(Condition::True{});
  // Absent means ":" to the breakdown algorithm, but stays absent here.
  std::optional<std::string> node_id_separator;
  std::vector<LevelOperationEntry> level_operations;

  Breakdown() = default;
  Breakdown(std::vector<ValueNodeRef> attributes, std::vector<Aggregation> value_nodes,
            Condition filter, std::optional<std::string> node_id_separator,
            std::vector<LevelOperationEntry> level_operations);
  Breakdown(const Breakdown&) = default;
  Breakdown(Breakdown&&) noexcept = default;
  Breakdown& operator=(const Breakdown&) = default;
  Breakdown& operator=(Breakdown&&) noexcept = default;

  static constexpr std::string_view kTypeName = "Breakdown";

  Expected<std::vector<Node>, Error> expand_group(const NodeName& name) const override;
  std::string debug_text() const override;
  // Keys, then each aggregation's value (and weight), then the filter, then
  // the sort expressions and filters of the level operations in order.
  void visit_value_node_refs(ValueNodeRefVisitorImmutable& visitor) const override;
  void visit_value_node_refs_mut(ValueNodeRefVisitor& visitor) override;
  std::unique_ptr<GenericNodeSpec> clone_box() const override;
  // "attributes", "value_nodes", "filter", "node_id_separator",
  // "level_operations": always all five, absent values as null.
  void serialize_content(json::Serializer& out) const override;
  std::string_view type_name() const override { return kTypeName; }
  bool equals(const GenericNodeSpec& other) const override;

  friend bool operator==(const Breakdown& a, const Breakdown& b);
};

// {"Sort": [...]}, {"Filter": condition}, {"Limit": {"offset", "limit"}}.
void serialize(const LevelOperation& operation, json::Serializer& out);
// [range or null, operation]; a range is {"start": n, "end": m}.
void serialize(const LevelOperationEntry& entry, json::Serializer& out);
// The content as one object, without "type" (what the node writer puts
// after "type" in the spec object).
void serialize(const Breakdown& breakdown, json::Serializer& out);

// The constructor registered under "Breakdown": the spec's members without
// "type", boxed as a generic node.
Expected<std::unique_ptr<GenericNodeSpec>, Error> breakdown_from_json_value(json::Value&& content);

// Enters "Breakdown" into REGISTRY. Runs once, when the library is loaded;
// a damaged registry lock ends the process, as a load-time step cannot
// report a failure.
void breakdown_node_registration();

}  // namespace orvik

namespace orvik::json {

// An object of the five members (in any order; others skipped; the first
// three required, a missing separator absent, missing level operations an
// empty list) or an array of them in order, the last one optional.
template <>
Expected<Breakdown, Error> deserialize<Breakdown>(Value&& value);

// A one-member object naming Sort, Filter or Limit.
template <>
Expected<LevelOperation, Error> deserialize<LevelOperation>(Value&& value);

}  // namespace orvik::json
