#pragma once

#include <cstdint>
#include <string_view>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// The arithmetic operator of a binary expression, applied as (left op right).
// The engine computes; the client only carries the choice.
enum class BinaryOperator : std::uint8_t { Add, Subtract, Multiply, Divide };

// The variant name, as written in JSON and debug text.
std::string_view to_string(BinaryOperator value) noexcept;

// The variant name as a JSON string.
void serialize(const BinaryOperator& value, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The variant name as a string, or a one-member object whose value is null.
template <>
Expected<BinaryOperator, Error> deserialize<BinaryOperator>(Value&& value);

}  // namespace orvik::json
