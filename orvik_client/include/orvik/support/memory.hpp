#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik {

// The memory that can still be taken without swapping or the kernel killing
// someone: MemAvailable of /proc/meminfo in bytes, read anew on every call
// (tens of microseconds); nullopt where there is no such line.
std::optional<std::uint64_t> memory_available();

// The MemAvailable line of a /proc/meminfo text ("MemAvailable:  123 kB"),
// in bytes; nullopt when the line is missing or not of that form.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

}  // namespace orvik
