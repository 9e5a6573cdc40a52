/*
 * Writes a JoinMode as a unit variant whose index is the enum's numeric value and whose name comes
 * from join_mode_name.
 */
#include "orvik/graph/join_mode.hpp"

namespace orvik {

void serialize(JoinMode mode, json::Serializer& out) {
  out.unit_variant("JoinMode", static_cast<std::uint32_t>(mode), join_mode_name(mode));
}

}  // namespace orvik
