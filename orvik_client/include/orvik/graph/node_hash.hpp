#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvik/graph/node.hpp"

namespace orvik {

// FNV-1a over texts and numbers, each text closed by its length: the same
// parts give the same hash in every process, so what is named from a hash
// is named alike from run to run.
class StableHash {
 public:
  StableHash& add(std::string_view text) {
    for (unsigned char c : text) step(c);
    return add(static_cast<std::uint64_t>(text.size()));
  }
  StableHash& add(std::uint64_t value) {
    for (std::size_t i = 0; i < sizeof value; ++i) step((value >> (8 * i)) & 0xff);
    return *this;
  }
  StableHash& step(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001b3ULL;
    return *this;
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// A hash of all that the node document says of `node` but its name: its
// spec and its metadata, as written. Nodes equal but for their names hash
// alike, in every process. Costs what writing the node costs.
std::uint64_t content_hash(const Node& node);

}  // namespace orvik
