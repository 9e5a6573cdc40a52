#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

// Enumerations whose variants carry nothing: one table of names in
// declaration order gives the name, the writer's variant index and the
// reader's list of names.
namespace orvik::detail {

template <class Enum, std::size_t N>
std::string_view unit_variant_name(Enum value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

template <class Enum, std::size_t N>
void write_unit_variant(Enum value, std::string_view type,
                        const std::array<std::string_view, N>& names, json::Serializer& out) {
  const auto index = static_cast<std::uint32_t>(value);
  out.unit_variant(type, index, names[index]);
}

template <class Enum, std::size_t N>
Expected<Enum, Error> read_unit_variant(json::Value&& value,
                                        const std::array<std::string_view, N>& names) {
  ORVIK_TRY_ASSIGN(json::VariantAccess access, json::read_variant(std::move(value), names));
  ORVIK_TRY(json::read_unit_payload(std::move(access.payload)));
  return static_cast<Enum>(access.index);
}

}  // namespace orvik::detail
