#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik {

// splitmix64's finaliser: every bit of `h` reaches every bit of the result.
inline std::uint64_t spread_bits(std::uint64_t h) noexcept {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// Folds `value` into `seed`, for hashes of values made of several parts:
// the finaliser over the two, so every bit of either reaches every bit of
// the result (tables take their slot from the low bits).
inline std::size_t combine_hash(std::size_t seed, std::size_t value) noexcept {
  return static_cast<std::size_t>(
      spread_bits(seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2))));
}

}  // namespace orvik
