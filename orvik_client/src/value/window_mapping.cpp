/*
 * Converts WindowMapping to its name and writes it as a JSON unit variant, and reads it back the
 * same way. All three paths use the shared unit-variant helpers and the one name table below, so
 * the names written and the names accepted come from the same list.
 */
#include "orvik/value/window_mapping.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "unit_enum.hpp"

namespace orvik {
namespace {

constexpr std::array<std::string_view, 2> kWindowMappingNames{"GroupsToRows", "Explode"};

}  // namespace

std::string_view to_string(WindowMapping value) noexcept {
  return detail::unit_variant_name(value, kWindowMappingNames);
}

void serialize(const WindowMapping& value, json::Serializer& out) {
  detail::write_unit_variant(value, "WindowMapping", kWindowMappingNames, out);
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<WindowMapping, Error> deserialize<WindowMapping>(Value&& value) {
  return detail::read_unit_variant<WindowMapping>(std::move(value), kWindowMappingNames);
}

}  // namespace orvik::json
