/*
 * Writes NodeMetadata as one record holding only the optional fields that are set, and announces
 * their count, from 0 to 2, before them.
 */
#include "orvik/graph/node_metadata.hpp"

namespace orvik {

void serialize(const NodeMetadata& metadata, json::Serializer& out) {
  const std::size_t present = (metadata.exclude_from_output ? 1 : 0) + (metadata.source ? 1 : 0);
  out.begin_record("NodeMetadata", present);
  if (metadata.exclude_from_output) {
    out.field("exclude_from_output");
    out.boolean(*metadata.exclude_from_output);
  }
  if (metadata.source) {
    out.field("source");
    out.string(*metadata.source);
  }
  out.end_record();
}

}  // namespace orvik
