#pragma once

#include <cstdint>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// How the engine ranks equal values. The client only carries the choice.
enum class RankMethod : std::uint8_t { Average, Min, Max, Dense, Ordinal, Random };

struct RankOptions {
  RankMethod method = RankMethod::Average;
  bool descending = false;

  friend bool operator==(const RankOptions&, const RankOptions&) = default;
};

// A unit variant: "Average", "Min", ...
void serialize(RankMethod method, json::Serializer& out);
// {"method": ..., "descending": ...}
void serialize(const RankOptions& options, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

template <>
Expected<RankMethod, Error> deserialize<RankMethod>(Value&& value);
// An object of both fields, or the array [method, descending].
template <>
Expected<RankOptions, Error> deserialize<RankOptions>(Value&& value);

}  // namespace orvik::json
