/*
 * Gives each of the four BinaryOperator values a name and uses that name both for display and for
 * reading and writing it as a json unit variant, through the unit_enum helpers.
 */
#include "orvik/value/binary_operator.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "unit_enum.hpp"

namespace orvik {
namespace {

// to_string, serialize and deserialize all share this single array, so the displayed name and the
// serialized name are always the same.
constexpr std::array<std::string_view, 4> kBinaryOperatorNames{"Add", "Subtract", "Multiply",
                                                               "Divide"};

}  // namespace

std::string_view to_string(BinaryOperator value) noexcept {
  return detail::unit_variant_name(value, kBinaryOperatorNames);
}

void serialize(const BinaryOperator& value, json::Serializer& out) {
  detail::write_unit_variant(value, "BinaryOperator", kBinaryOperatorNames, out);
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<BinaryOperator, Error> deserialize<BinaryOperator>(Value&& value) {
  return detail::read_unit_variant<BinaryOperator>(std::move(value), kBinaryOperatorNames);
}

}  // namespace orvik::json
