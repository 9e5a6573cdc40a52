#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "orvik/json/serializer.hpp"

namespace orvik {

enum class JoinMode : std::uint8_t { Left, Right, Inner, Cross, Full, Semi, Anti };

// Variant names in declaration order; also the JSON form.
inline constexpr std::array<std::string_view, 7> kJoinModeNames = {
    "Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"};

constexpr std::string_view join_mode_name(JoinMode mode) {
  return kJoinModeNames[static_cast<std::size_t>(mode)];
}

void serialize(JoinMode mode, json::Serializer& out);

}  // namespace orvik
