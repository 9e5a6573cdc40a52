#pragma once

#include <cstdint>
#include <string_view>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

// How the results of a window expression are mapped back to rows. Every
// window the client builds itself uses GroupsToRows.
enum class WindowMapping : std::uint8_t { GroupsToRows, Explode };

// The variant name, as written in JSON and debug text.
std::string_view to_string(WindowMapping value) noexcept;

// The variant name as a JSON string.
void serialize(const WindowMapping& value, json::Serializer& out);

}  // namespace orvik

namespace orvik::json {

// The variant name as a string, or a one-member object whose value is null.
template <>
Expected<WindowMapping, Error> deserialize<WindowMapping>(Value&& value);

}  // namespace orvik::json
