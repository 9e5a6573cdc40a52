#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik {

// Folds `value` into `seed`, for hashes of values made of several parts:
// splitmix64's finaliser over the two, so every bit of either reaches every
// bit of the result (tables take their slot from the low bits).
inline std::size_t combine_hash(std::size_t seed, std::size_t value) noexcept {
  std::uint64_t h = seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace orvik
