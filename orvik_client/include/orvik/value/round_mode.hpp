#pragma once

#include <cstdint>
#include <string_view>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// Where rounding sends a value lying exactly halfway between two results:
// away from zero, or to the result whose last kept digit is even.
enum class RoundMode : std::uint8_t { HalfAwayFromZero, HalfToEven };

// The variant name, as written in JSON and debug text.
std::string_view to_string(RoundMode value) noexcept;

// The variant name as a JSON string.
void serialize(const RoundMode& value, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The variant name as a string, or a one-member object whose value is null.
template <>
Expected<RoundMode, Error> deserialize<RoundMode>(Value&& value);

}  // namespace orvik::json
