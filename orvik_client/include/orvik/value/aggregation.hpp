#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"
#include "orvik/value/expression_fwd.hpp"
#include "orvik/value/kind_access.hpp"
#include "orvik/value/value_node_ref.hpp"

namespace orvik {

// One entry of the aggregation list of a group-by or breakdown node. It
// points at data only through its references: the aggregated column (whose
// column part names the output) and, for the weighted kinds, the weights.
class Aggregation : public KindAccess<Aggregation> {
 public:
  struct Sum {
    ValueNodeRef column;
    friend bool operator==(const Sum&, const Sum&) = default;
  };
  struct Avg {
    ValueNodeRef column;
    friend bool operator==(const Avg&, const Avg&) = default;
  };
  struct Median {
    ValueNodeRef column;
    friend bool operator==(const Median&, const Median&) = default;
  };
  struct WeightedSum {
    ValueNodeRef value;
    ValueNodeRef weight;
    friend bool operator==(const WeightedSum&, const WeightedSum&) = default;
  };
  struct WeightedAvg {
    ValueNodeRef value;
    ValueNodeRef weight;
    friend bool operator==(const WeightedAvg&, const WeightedAvg&) = default;
  };
  struct WeightedMedian {
    ValueNodeRef value;
    ValueNodeRef weight;
    friend bool operator==(const WeightedMedian&, const WeightedMedian&) = default;
  };
  struct Unique {
    ValueNodeRef column;
    friend bool operator==(const Unique&, const Unique&) = default;
  };

  // Declaration order fixes the variant indices and the written names.
  using Variant = std::variant<Sum, Avg, Median, WeightedSum, WeightedAvg, WeightedMedian, Unique>;
  static constexpr std::string_view kVariantNames[] = {
      "Sum", "Avg", "Median", "WeightedSum", "WeightedAvg", "WeightedMedian", "Unique"};

  template <detail::alternative_of<Variant> T>
  Aggregation(T&& kind)
      : variant_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(kind)) {}

  // The aggregated column (`value` of the weighted kinds).
  const ValueNodeRef& aggregated() const noexcept;

  friend bool operator==(const Aggregation&, const Aggregation&) = default;

 private:
  friend class KindAccess<Aggregation>;
  Variant variant_;
};

void serialize(const Aggregation& aggregation, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

template <>
Expected<Aggregation, Error> deserialize<Aggregation>(Value&& value);

}  // namespace orvik::json
