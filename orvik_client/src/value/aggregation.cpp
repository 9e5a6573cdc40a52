/*
 * Reads and writes Aggregation values as tagged variants through the json layer. Sum, Avg, Median
 * and Unique hold a single `column` and travel as newtype variants. The three weighted
 * alternatives hold `value` and `weight` and travel as struct variants with those two fields.
 * aggregated() returns the node being aggregated: `column` for the plain kinds and `value` for the
 * weighted ones.
 */
#include "orvik/value/aggregation.hpp"

#include "variant_support.hpp"

namespace orvik {
namespace {

constexpr std::string_view kType = "Aggregation";

constexpr json::FieldSpec kWeightedFields[] = {{"value"}, {"weight"}};

// These positions are compared with access.index, so they follow the order of
// Aggregation::kVariantNames. Any index past kWeightedMedian falls to the default branch and is
// read as Unique.
enum Index : std::size_t {
  kSum,
  kAvg,
  kMedian,
  kWeightedSum,
  kWeightedAvg,
  kWeightedMedian,
  kUnique,
};

// The newtype payload is unwrapped first, then read as one ValueNodeRef for `column`.
template <class T>
Expected<Aggregation, Error> read_single(std::optional<json::Value>&& payload) {
  ORVIK_TRY_ASSIGN(json::Value value, json::read_newtype_payload(std::move(payload)));
  ORVIK_TRY_ASSIGN(ValueNodeRef column, json::deserialize<ValueNodeRef>(std::move(value)));
  return Aggregation(T{std::move(column)});
}

template <class T>
Expected<Aggregation, Error> read_weighted(std::optional<json::Value>&& payload) {
  T out;
  ORVIK_TRY(json::read_struct_variant_payload(
      std::move(payload), kWeightedFields, [&](std::size_t field, json::Value&& value) {
        // Position 0 in kWeightedFields is "value", and any other position is "weight".
        return orvik::assign(field == 0 ? out.value : out.weight,
                             json::deserialize<ValueNodeRef>(std::move(value)));
      }));
  return Aggregation(std::move(out));
}

Expected<Aggregation, Error> read_aggregation(json::Value&& value) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access,
                   json::read_variant(std::move(value), Aggregation::kVariantNames));
  switch (access.index) {
    case kSum:
      return read_single<Aggregation::Sum>(std::move(access.payload));
    case kAvg:
      return read_single<Aggregation::Avg>(std::move(access.payload));
    case kMedian:
      return read_single<Aggregation::Median>(std::move(access.payload));
    case kWeightedSum:
      return read_weighted<Aggregation::WeightedSum>(std::move(access.payload));
    case kWeightedAvg:
      return read_weighted<Aggregation::WeightedAvg>(std::move(access.payload));
    case kWeightedMedian:
      return read_weighted<Aggregation::WeightedMedian>(std::move(access.payload));
    default:
      return read_single<Aggregation::Unique>(std::move(access.payload));
  }
}

}  // namespace

// The generic lambda serves the alternatives that have a `column`. The three weighted alternatives
// answer with `value`, never `weight`.
const ValueNodeRef& Aggregation::aggregated() const noexcept {
  return std::visit(detail::Overloaded{
                        [](const auto& v) -> const ValueNodeRef& { return v.column; },
                        [](const WeightedSum& v) -> const ValueNodeRef& { return v.value; },
                        [](const WeightedAvg& v) -> const ValueNodeRef& { return v.value; },
                        [](const WeightedMedian& v) -> const ValueNodeRef& { return v.value; },
                    },
                    variant_);
}

void serialize(const Aggregation& aggregation, json::Serializer& out) {
  const auto index = static_cast<std::uint32_t>(aggregation.index());
  const std::string_view name = aggregation.variant_name();
  // Fields are written in the same order as kWeightedFields, so the reader sees value and then
  // weight.
  auto weighted = [&](const auto& v) {
    out.begin_struct_variant(kType, index, name, 2);
    out.field("value");
    serialize(v.value, out);
    out.field("weight");
    serialize(v.weight, out);
    out.end_struct_variant();
  };
  std::visit(detail::Overloaded{
                 [&](const auto& v) -> void {
                   out.begin_newtype_variant(kType, index, name);
                   serialize(v.column, out);
                   out.end_newtype_variant();
                 },
                 [&](const Aggregation::WeightedSum& v) { weighted(v); },
                 [&](const Aggregation::WeightedAvg& v) { weighted(v); },
                 [&](const Aggregation::WeightedMedian& v) { weighted(v); },
             },
             aggregation.variant());
}

}  // namespace orvik

namespace orvik::json {

// This is the json entry point for Aggregation, and it forwards to read_aggregation.
template <>
Expected<Aggregation, Error> deserialize<Aggregation>(Value&& value) {
  return read_aggregation(std::move(value));
}

}  // namespace orvik::json
