/*
 * Maps RoundMode to its name and to and from a JSON unit variant, all through one table of names.
 */
#include "orvik/value/round_mode.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "unit_enum.hpp"

namespace orvik {
namespace {

// Indexed by the enum's integer value, so entries must stay in enumerator order; for example,
// HalfToEven is index 1 both when written and when read.
constexpr std::array<std::string_view, 2> kRoundModeNames{"HalfAwayFromZero", "HalfToEven"};

}  // namespace

std::string_view to_string(RoundMode value) noexcept {
  return detail::unit_variant_name(value, kRoundModeNames);
}

void serialize(const RoundMode& value, json::Serializer& out) {
  detail::write_unit_variant(value, "RoundMode", kRoundModeNames, out);
}

}  // namespace orvik

namespace orvik::json {

template <>
Expected<RoundMode, Error> deserialize<RoundMode>(Value&& value) {
  return detail::read_unit_variant<RoundMode>(std::move(value), kRoundModeNames);
}

}  // namespace orvik::json
