#pragma once

#include <string>
#include <string_view>

namespace orvik::dsl {

// The alphabet of the random part of generated names.
inline constexpr std::string_view kRandIdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kRandIdLength = 7;

// `prefix` + "@" + 7 characters drawn uniformly from kRandIdAlphabet.
// Every generated node, table, branch and auxiliary column name comes from
// here. The generator belongs to the calling thread (no lock) and is seeded
// from the operating system on the thread's first call; nothing checks the
// result for uniqueness.
std::string gen_rand_id(std::string_view prefix);

}  // namespace orvik::dsl
