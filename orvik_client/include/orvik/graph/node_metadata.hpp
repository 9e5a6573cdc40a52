#pragma once

#include <optional>
#include <string>

#include "orvik/json/serializer.hpp"

namespace orvik {

// Optional facts about a node. Metadata with both members absent is not the
// same as no metadata: the document writes it as {} (no metadata: no member).
struct NodeMetadata {
  // When true, the node's column does not appear in the final output.
  std::optional<bool> exclude_from_output;
  // Where the node came from, e.g. "user", "local_nodes" or "system".
  std::optional<std::string> source;

  friend bool operator==(const NodeMetadata&, const NodeMetadata&) = default;
};

// Only the present members are written, "exclude_from_output" first.
void serialize(const NodeMetadata& metadata, json::Serializer& out);

}  // namespace orvik
