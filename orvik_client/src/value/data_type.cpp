/*
 * Maps each DataType to a display name, and uses the same name table to write and read it as a
 * JSON unit variant of type "DataType".
 */
#include "orvik/value/data_type.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "unit_enum.hpp"

namespace orvik {
namespace {

// One table serves to_string, writing and reading, so renaming an entry changes the displayed name
// and the serialized name together.
constexpr std::array<std::string_view, 6> kDataTypeNames{"Int",  "Float", "String",
                                                         "Bool", "Date",  "DateTime"};

}  // namespace

std::string_view to_string(DataType value) noexcept {
  return detail::unit_variant_name(value, kDataTypeNames);
}

void serialize(const DataType& value, json::Serializer& out) {
  detail::write_unit_variant(value, "DataType", kDataTypeNames, out);
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<DataType, Error> deserialize<DataType>(Value&& value) {
  return detail::read_unit_variant<DataType>(std::move(value), kDataTypeNames);
}

}  // namespace orvik::json
