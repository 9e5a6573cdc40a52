#pragma once

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// The three ordering flags of a sort and of a window's ordering. Builders
// always set all three; false everywhere is an ascending, nulls-first,
// unstable sort.
struct SortOptions {
  bool descending = false;
  bool nulls_last = false;
  // Rows that compare equal keep their incoming order.
  bool maintain_order = false;

  friend bool operator==(const SortOptions&, const SortOptions&) = default;
};

// {"descending":..,"nulls_last":..,"maintain_order":..}, in that order.
void serialize(const SortOptions& options, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The object form, or the array of the three flags in declaration order.
template <>
Expected<SortOptions, Error> deserialize<SortOptions>(Value&& value);

}  // namespace orvik::json
