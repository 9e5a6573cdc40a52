#pragma once

#include <cstdint>
#include <string_view>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// The closed set of value types: the type of a typed null literal and of a
// source column.
enum class DataType : std::uint8_t { Int, Float, String, Bool, Date, DateTime };

// The variant name, as written in JSON and debug text.
std::string_view to_string(DataType value) noexcept;

// The variant name as a JSON string.
void serialize(const DataType& value, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The variant name as a string, or a one-member object whose value is null.
template <>
Expected<DataType, Error> deserialize<DataType>(Value&& value);

}  // namespace orvik::json
